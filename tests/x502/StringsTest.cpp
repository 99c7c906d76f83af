// Texts across the binding: error texts, strings out of the E-502 network functions,
// and 8-bit device texts converted to and from UTF-8.
#include <set>
#include <vector>

#include "X502TestSupport.h"

using namespace x502test;

namespace {

class ErrorStringTest : public X502Test {};

TEST_F(ErrorStringTest, LibraryTextIsConvertedToUtf8)
{
    // The wrapper returns the library's code-page text converted to UTF-8.
    EXPECT_EQ(X502_GetErrorString(X502_ERR_INSUFFICIENT_ARRAY_SIZE), "Недостаточный размер массива");
    EXPECT_EQ(L502_GetErrorString(X502SIM_ERR_DEVICE_NOT_FOUND), "Модуль с заданным серийным номером не найден");
    // Each wrapper call makes exactly one library call.
    EXPECT_EQ(Calls("X502_GetErrorString"), 1u);
    EXPECT_EQ(Calls("L502_GetErrorString"), 1u);
}

TEST_F(ErrorStringTest, EveryCodeHasItsOwnTextAndOthersShareOne)
{
    std::set<std::string> texts;
    // The loop runs from 0 down to X502SIM_ERR_LAST inclusive. If LAST were -3 it would visit four
    // codes, and the set must then hold 1 - (-3) = 4 distinct texts.
    for (int32_t code = 0; code >= X502SIM_ERR_LAST; --code) {
        const std::string text = X502_GetErrorString(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << code;  // no undecodable byte
        texts.insert(text);
    }
    EXPECT_EQ(texts.size(), static_cast<size_t>(1 - X502SIM_ERR_LAST));

    // One code past the last known one gives the shared text for unknown codes, which no known
    // code uses.
    const std::string unknown = X502_GetErrorString(X502SIM_ERR_LAST - 1);
    EXPECT_EQ(texts.count(unknown), 0u);
    // Positive codes and INT32_MIN fall back to that same text.
    EXPECT_EQ(X502_GetErrorString(5), unknown);
    EXPECT_EQ(L502_GetErrorString(INT32_MIN), unknown);
}

// Each test gets a fresh network config. TearDown frees it before the base destructor compares
// configs created and freed.
class InstanceNameTest : public X502Test {
protected:
    void SetUp() override
    {
        cfg_ = E502_EthConfigCreate();
        ASSERT_NE(cfg_, nullptr);
    }
    void TearDown() override { E502_EthConfigFree(cfg_); }

    t_e502_eth_config_hnd cfg_ = nullptr;
};

TEST_F(InstanceNameTest, FailureGivesTheErrorAndAnEmptyName)
{
    std::string name = "stale";
    // A null config is refused, and the output string is cleared, not left stale.
    EXPECT_EQ(E502_EthConfigGetInstanceName(nullptr, name), X502SIM_ERR_INVALID_CONFIG_HANDLE);
    EXPECT_EQ(name, "");

    ASSERT_EQ(E502_EthConfigSetInstanceName(cfg_, "Стенд"), 0);
    name = "stale";
    // An injected failure clears the output too, even though a name was stored.
    x502sim_FailNext("E502_EthConfigGetInstanceName", X502SIM_ERR_DEVICE_DISCONNECTED);
    EXPECT_EQ(E502_EthConfigGetInstanceName(cfg_, name), X502SIM_ERR_DEVICE_DISCONNECTED);
    EXPECT_EQ(name, "");
}

TEST_F(InstanceNameTest, Utf8NameRoundTrip)
{
    // 63 characters round-trip and 64 are refused. The empty string must round-trip as well.
    const std::string longest(63, 'x');
    for (const std::string& text : {std::string("Модуль №1 «цех»"), longest, std::string()}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(E502_EthConfigSetInstanceName(cfg_, text), 0);
        std::string name = "stale";
        EXPECT_EQ(E502_EthConfigGetInstanceName(cfg_, name), 0);
        EXPECT_EQ(name, text);
    }
    EXPECT_EQ(E502_EthConfigSetInstanceName(cfg_, std::string(64, 'x')), X502SIM_ERR_TEXT_TOO_LONG);
}

TEST_F(InstanceNameTest, PasswordIsPassedInTheCodePage)
{
    // 25 Cyrillic letters: 50 bytes of UTF-8, 25 bytes in the code page; the library takes up to 31.
    const std::string password = "абвгдежзийклмнопрстуфхцчш";
    EXPECT_EQ(E502_EthConfigSetNewPassword(cfg_, password), 0);
    // Seven more letters make 32 code-page bytes, one past the 31 the library takes.
    EXPECT_EQ(E502_EthConfigSetNewPassword(cfg_, password + "щъыьэюя"), X502SIM_ERR_TEXT_TOO_LONG);
}

class SvcRecordTest : public X502Test {};

TEST_F(SvcRecordTest, SerialOfThirtyTwoCharactersAndInstanceName)
{
    // Two Cyrillic letters plus 30 ASCII characters give 32 characters. That is 34 bytes of UTF-8
    // but 32 in the code page, as the assertion checks.
    const std::string serial = "ЖЦ3456789012345678901234567890AB";
    ASSERT_EQ(vexa::Utf8ToAnsi(serial).size(), 32u);
    ASSERT_EQ(Plug(X502SIM_KIND_E502, X502SIM_IFACE_ETH, "E502", serial, 0, 1, "Лаборатория 3"), 0);
    // The service record is built from the serial in the code page, as the simulated library
    // stores it.
    t_e502_eth_svc_record_hnd rec = x502sim_MakeEthSvcRecord(vexa::Utf8ToAnsi(serial).c_str());
    ASSERT_NE(rec, nullptr);

    std::string text;
    EXPECT_EQ(E502_EthSvcRecordGetDevSerial(rec, text), 0);
    EXPECT_EQ(text, serial);
    EXPECT_EQ(E502_EthSvcRecordGetInstanceName(rec, text), 0);
    EXPECT_EQ(text, "Лаборатория 3");

    text = "stale";
    x502sim_FailNext("E502_EthSvcRecordGetDevSerial", X502SIM_ERR_DEVICE_DISCONNECTED);
    EXPECT_EQ(E502_EthSvcRecordGetDevSerial(rec, text), X502SIM_ERR_DEVICE_DISCONNECTED);
    EXPECT_EQ(text, "");
    text = "stale";
    x502sim_FailNext("E502_EthSvcRecordGetInstanceName", X502SIM_ERR_DEVICE_DISCONNECTED);
    EXPECT_EQ(E502_EthSvcRecordGetInstanceName(rec, text), X502SIM_ERR_DEVICE_DISCONNECTED);
    EXPECT_EQ(text, "");

    // After the free, the record is refused as an invalid handle and the output is still cleared.
    EXPECT_EQ(E502_EthSvcRecordFree(rec), 0);
    text = "stale";
    EXPECT_EQ(E502_EthSvcRecordGetDevSerial(rec, text), X502SIM_ERR_INVALID_SVC_RECORD_HANDLE);
    EXPECT_EQ(text, "");
}

class DeviceTextTest : public X502Test {};

TEST_F(DeviceTextTest, CyrillicNameAndSerialRoundTrip)
{
    const std::string name = "Плата ввода Ё";
    const std::string serial = "ЖЦ000001";
    ASSERT_EQ(Plug(X502SIM_KIND_L502, X502SIM_IFACE_PCI, name, serial), 0);

    std::vector<t_x502_devrec> records(2);
    // The default L-502 and the one plugged here give two records; the new board comes second.
    ASSERT_EQ(L502_GetDevRecordsList(records, 0), 2);
    EXPECT_EQ(vexa::AnsiFieldToUtf8(records[1].devname, sizeof records[1].devname), name);
    EXPECT_EQ(vexa::AnsiFieldToUtf8(records[1].serial, sizeof records[1].serial), serial);
    EXPECT_EQ(X502_FreeDevRecordList(records, 2), 0);

    Handle h;
    ASSERT_EQ(L502_Open(h, serial), 0);  // passed in the code page, so the library finds it
    t_x502_info info{};
    ASSERT_EQ(X502_GetDevInfo(h, &info), 0);
    EXPECT_EQ(vexa::AnsiFieldToUtf8(info.name, sizeof info.name), name);
    EXPECT_EQ(vexa::AnsiFieldToUtf8(info.serial, sizeof info.serial), serial);
}

}  // namespace
