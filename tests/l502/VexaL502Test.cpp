// The L-502 component on the simulated libraries: connecting, the board's description and
// option suffixes, error and event order, and the library handle released exactly once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Codepage.h"
#include "VexaL502.h"
#include "x502_sim.h"
#include "x502api.h"

using namespace vexa;

namespace {

// Board the simulator offers after x502sim_Reset with no PlugL502 call; these tests expect its
// description to read "L502-X-X-D" at revision 1.
constexpr const char* kDefaultL502 = "5T123456";

// Takes a snapshot of the simulator's counters into a value-initialised struct, so a test that
// needs before and after values takes two snapshots.
x502sim_counters Counters()
{
    x502sim_counters c{};
    x502sim_GetCounters(&c);
    return c;
}

// Tells how often the simulator saw the named library function called; tests use it to count
// opens, closes and frees separately from the handle counters.
uint64_t Calls(const char* fn)
{
    return x502sim_CallCount(fn);
}

// Plugs an L-502; texts in UTF-8, stored 8-bit as the library keeps them.
int32_t PlugL502(const std::string& name, const std::string& serial, uint32_t devflags, uint8_t rev = 1)
{
    // The simulator receives the texts in the 8-bit code page, so the component must convert them
    // back to UTF-8 for the texts test to pass; both strings live until return, which covers the
    // x502sim_AddDevice call that reads their pointers.
    const std::string ansiName = Utf8ToAnsi(name);
    const std::string ansiSerial = Utf8ToAnsi(serial);
    const x502sim_device dev{X502SIM_KIND_L502, X502SIM_IFACE_PCI, ansiName.c_str(), ansiSerial.c_str(),
                             devflags, rev, nullptr};
    // Zero means the simulator accepted the board; every caller asserts this before connecting.
    return x502sim_AddDevice(&dev);
}

// Records the component's events in order: "connect", "disconnect", "error:<code>".
struct EventLog {
    // Events and Senders grow together, so Senders[i] is the object that raised Events[i].
    std::vector<std::string> Events;
    std::vector<TObject*> Senders;

    // Replaces whatever handlers the component had; the lambdas capture this, so the log must
    // outlive every event the component raises, which is why the destruction test declares it
    // outside the component's scope.
    void Attach(TVexaL502& c)
    {
        c.SetOnConnect([this](TObject* s) { Add("connect", s); });
        c.SetOnDisConnect([this](TObject* s) { Add("disconnect", s); });
        c.SetOnError([this](TObject* s, int code) { Add("error:" + std::to_string(code), s); });
    }
    void Add(std::string e, TObject* s)
    {
        Events.push_back(std::move(e));
        Senders.push_back(s);
    }
};

// Resetting in both SetUp and TearDown keeps counters, plugged boards and injected failures from
// one test out of the next.
class VexaL502Test : public ::testing::Test {
protected:
    void SetUp() override { x502sim_Reset(); }
    void TearDown() override { x502sim_Reset(); }

    // Every handle the component created has been released, once.
    static void ExpectHandlesBalanced()
    {
        // Equal created and freed counts with an X502_Free count of the same size means no handle
        // was left open and none was freed twice.
        const x502sim_counters c = Counters();
        EXPECT_EQ(c.handles_created, c.handles_freed);
        EXPECT_EQ(Calls("X502_Free"), c.handles_created);
    }
};

using Events = std::vector<std::string>;

}  // namespace

TEST_F(VexaL502Test, NewComponentIsDisconnectedAndOpensNothing)
{
    TVexaL502 c(nullptr);
    EXPECT_EQ(c.ClassName(), "TVexaL502");
    // A new component reports disconnected and, as the last line checks, has created no library
    // handle.
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.SerNum(), "");
    EXPECT_EQ(c.AboutComponent(), "Версия: 2.4");
    EXPECT_FALSE(c.IsGALPresent());
    EXPECT_FALSE(c.IsBFPresent());
    // No supervision step: the thread the base creates is never started.
    ASSERT_NE(c.EventThread(), nullptr);
    EXPECT_FALSE(c.EventThread()->Started());
    EXPECT_EQ(Counters().handles_created, 0u);
}

// Setting a serial on a disconnected component opens the board at once and raises connect with the
// component itself as sender.
TEST_F(VexaL502Test, ConnectsByItsSerialNumberAndReadsTheDescription)
{
    TVexaL502 c(nullptr);
    EventLog log;
    log.Attach(c);
    c.SetSerNum(kDefaultL502);

    EXPECT_EQ(log.Events, (Events{"connect"}));
    EXPECT_EQ(log.Senders.at(0), &c);
    EXPECT_TRUE(c.Connect());
    EXPECT_EQ(c.SerNum(), kDefaultL502);
    // Default board: DAC only.
    EXPECT_EQ(c.BrdName(), "L502-X-X-D");
    EXPECT_EQ(c.Rev(), "1");
    EXPECT_TRUE(c.IsDacPresent());
    EXPECT_FALSE(c.IsGALPresent());
    EXPECT_FALSE(c.IsBFPresent());
    const x502sim_counters counters = Counters();
    EXPECT_EQ(counters.handles_created, 1u);
    EXPECT_EQ(counters.opens, 1u);
    EXPECT_EQ(counters.handles_freed, 0u);
    // The PCI open is used once and the USB open never, since the board is plugged as an L-502 on
    // PCI.
    EXPECT_EQ(Calls("L502_Open"), 1u);
    EXPECT_EQ(Calls("E502_OpenUsb"), 0u);
}

// Bit 0 of devflags appends "-D", bit 1 turns the second "X" into "G" and bit 2 the first into
// "P": 0x05 gives "-P-X-D", and 0x00010105 gives the same because only its low byte 0x05 counts.
TEST_F(VexaL502Test, OptionSuffixesAndFlagsFollowTheLowByteOfDevflags)
{
    struct Case {
        uint32_t Devflags;
        bool Dac, Gal, Bf;
        const char* Suffix;
    };
    const Case cases[] = {
        {0x00, false, false, false, "-X-X"},
        {0x01, true, false, false, "-X-X-D"},
        {0x02, false, true, false, "-X-G"},
        {0x03, true, true, false, "-X-G-D"},
        {0x04, false, false, true, "-P-X"},
        {0x05, true, false, true, "-P-X-D"},
        {0x06, false, true, true, "-P-G"},
        {0x07, true, true, true, "-P-G-D"},
        // Bits above the low byte are not options.
        {0xFF00, false, false, false, "-X-X"},
        {0x00010105, true, false, true, "-P-X-D"},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.Devflags);
        // Each case plugs its own serial ("OPT0", "OPT1", ...) so no case connects to a board left
        // by an earlier one.
        const std::string serial = "OPT" + std::to_string(n++);
        ASSERT_EQ(PlugL502("L502", serial, k.Devflags, 3), 0);
        // The component dies at the end of each iteration, releasing its handle; the balance check
        // after the loop covers all ten.
        TVexaL502 c(nullptr);
        c.SetSerNum(serial);
        ASSERT_TRUE(c.Connect());
        EXPECT_EQ(c.BrdName(), std::string("L502") + k.Suffix);
        EXPECT_EQ(c.IsDacPresent(), k.Dac);
        EXPECT_EQ(c.IsGALPresent(), k.Gal);
        EXPECT_EQ(c.IsBFPresent(), k.Bf);
        EXPECT_EQ(c.Rev(), "3");
    }
    ExpectHandlesBalanced();
}

TEST_F(VexaL502Test, TextsOfTheBoardAreConvertedFromThe8BitCodePage)
{
    // Revision 255 checks that the revision byte is printed as an unsigned decimal.
    ASSERT_EQ(PlugL502("Плата", "Ж12", X502_DEVFLAGS_BF_PRESENT, 255), 0);
    TVexaL502 c(nullptr);
    c.SetSerNum("Ж12");
    ASSERT_TRUE(c.Connect());
    EXPECT_EQ(c.SerNum(), "Ж12");
    EXPECT_EQ(c.BrdName(), "Плата-P-X");
    EXPECT_EQ(c.Rev(), "255");
}

// Moving a connected component to a missing serial raises the library's error code first and
// disconnect second; two handles were created (the first open and the failed attempt) and both are
// freed.
TEST_F(VexaL502Test, FailedOpenRaisesTheLibraryCodeThenDisconnectsAndFreesTheHandle)
{
    TVexaL502 c(nullptr);
    c.SetSerNum(kDefaultL502);
    ASSERT_TRUE(c.Connect());

    EventLog log;
    log.Attach(c);
    c.SetSerNum("NOSUCH");

    EXPECT_EQ(log.Events, (Events{"error:" + std::to_string(X502SIM_ERR_DEVICE_NOT_FOUND), "disconnect"}));
    EXPECT_FALSE(c.Connect());
    // The requested serial is kept even though no board answered to it.
    EXPECT_EQ(c.SerNum(), "NOSUCH");
    ExpectHandlesBalanced();
    EXPECT_EQ(Counters().handles_created, 2u);
}

// A component that was never connected gets no disconnect after the error, yet the handle created
// for the failed attempt is still freed.
TEST_F(VexaL502Test, InjectedOpenFailureOnADisconnectedComponentRaisesOnlyTheError)
{
    TVexaL502 c(nullptr);
    EventLog log;
    log.Attach(c);
    x502sim_FailNext("L502_Open", X502SIM_ERR_DEVICE_BUSY);
    c.SetSerNum(kDefaultL502);

    EXPECT_EQ(log.Events, (Events{"error:" + std::to_string(X502SIM_ERR_DEVICE_BUSY)}));
    EXPECT_FALSE(c.Connect());
    ExpectHandlesBalanced();
    EXPECT_EQ(Counters().handles_created, 1u);
}

// When X502_Create yields no handle, nothing is opened (L502_Open stays at the single call from
// the first connect) and no error is raised; only the disconnect of the previous board remains.
TEST_F(VexaL502Test, NoHandleFromTheLibraryEndsDisconnectedWithoutAnError)
{
    TVexaL502 c(nullptr);
    c.SetSerNum(kDefaultL502);
    ASSERT_TRUE(c.Connect());
    EventLog log;
    log.Attach(c);
    x502sim_FailNext("X502_Create", X502SIM_ERR_MEMORY_ALLOC);
    c.SetSerNum(kDefaultL502);

    EXPECT_EQ(log.Events, (Events{"disconnect"}));
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(Calls("L502_Open"), 1u);
    ExpectHandlesBalanced();
}

// An empty serial closes and frees the held handle and raises disconnect, with exactly one close.
TEST_F(VexaL502Test, EmptySerialNumberClosesTheHandleAndDisconnects)
{
    TVexaL502 c(nullptr);
    c.SetSerNum(kDefaultL502);
    ASSERT_TRUE(c.Connect());
    EventLog log;
    log.Attach(c);
    c.SetSerNum("");

    EXPECT_EQ(log.Events, (Events{"disconnect"}));
    EXPECT_FALSE(c.Connect());
    EXPECT_EQ(c.SerNum(), "");
    EXPECT_EQ(Calls("X502_Close"), 1u);
    ExpectHandlesBalanced();
    EXPECT_EQ(Counters().closes, 1u);
}

// The second SetConnect(false) finds nothing to release, so close, free and disconnect each happen
// once.
TEST_F(VexaL502Test, ConnectFalseTwiceReleasesTheHandleOnce)
{
    TVexaL502 c(nullptr);
    c.SetSerNum(kDefaultL502);
    ASSERT_TRUE(c.Connect());
    EventLog log;
    log.Attach(c);

    c.SetConnect(false);
    c.SetConnect(false);

    EXPECT_EQ(log.Events, (Events{"disconnect"}));
    EXPECT_EQ(Calls("X502_Close"), 1u);
    EXPECT_EQ(Calls("X502_Free"), 1u);
    EXPECT_EQ(Counters().handles_freed, 1u);
    // The board is free again for another client.
    TVexaL502 other(nullptr);
    other.SetSerNum(kDefaultL502);
    EXPECT_TRUE(other.Connect());
}

// With no serial, SetConnect(true) only sets the flag: one connect event for two calls and no
// handle or open.
TEST_F(VexaL502Test, ConnectTrueWithoutABoardOnlySetsTheFlag)
{
    TVexaL502 c(nullptr);
    EventLog log;
    log.Attach(c);
    c.SetConnect(true);
    c.SetConnect(true);
    EXPECT_EQ(log.Events, (Events{"connect"}));
    EXPECT_TRUE(c.Connect());
    EXPECT_EQ(Counters().handles_created, 0u);
    EXPECT_EQ(Calls("L502_Open"), 0u);

    // There is no handle to free, but the disconnect event is still raised.
    c.SetConnect(false);
    EXPECT_EQ(log.Events, (Events{"connect", "disconnect"}));
    EXPECT_EQ(Calls("X502_Free"), 0u);
}

// Moving a connected component to another board frees the old handle and opens the new one without
// disconnect or connect events: two created, one freed, two opens.
TEST_F(VexaL502Test, SwitchingBetweenConnectedBoardsRaisesNoConnectionEvents)
{
    ASSERT_EQ(PlugL502("L502", "5T000002", 0x07), 0);
    TVexaL502 c(nullptr);
    c.SetSerNum(kDefaultL502);
    EventLog log;
    log.Attach(c);
    c.SetSerNum("5T000002");

    EXPECT_TRUE(log.Events.empty());
    EXPECT_TRUE(c.Connect());
    EXPECT_EQ(c.SerNum(), "5T000002");
    EXPECT_EQ(c.BrdName(), "L502-P-G-D");
    const x502sim_counters counters = Counters();
    EXPECT_EQ(counters.handles_created, 2u);
    EXPECT_EQ(counters.handles_freed, 1u);
    EXPECT_EQ(counters.opens, 2u);
}

// The board description is read after the open succeeds; when that read fails the connection and
// the new serial stay, while name, revision and option flags keep the previous board's values
// ("OTHER-P-G", "7").
TEST_F(VexaL502Test, DescriptionFailureAfterOpenKeepsTheConnectionAndThePreviousValues)
{
    ASSERT_EQ(PlugL502("OTHER", "5T000002", 0x06, 7), 0);
    TVexaL502 c(nullptr);
    c.SetSerNum("5T000002");
    ASSERT_EQ(c.BrdName(), "OTHER-P-G");

    EventLog log;
    log.Attach(c);
    x502sim_FailNext("X502_GetDevInfo", X502SIM_ERR_DEVICE_NOT_OPENED);
    c.SetSerNum(kDefaultL502);

    EXPECT_EQ(log.Events, (Events{"error:" + std::to_string(X502SIM_ERR_DEVICE_NOT_OPENED)}));
    EXPECT_TRUE(c.Connect());
    EXPECT_EQ(c.SerNum(), kDefaultL502);
    EXPECT_EQ(c.BrdName(), "OTHER-P-G");
    EXPECT_EQ(c.Rev(), "7");
    EXPECT_FALSE(c.IsDacPresent());
    EXPECT_TRUE(c.IsGALPresent());
    EXPECT_TRUE(c.IsBFPresent());
    // The old board's handle was released; the new one is held.
    EXPECT_EQ(Counters().handles_freed, 1u);
}

// On a fresh component a failed description read raises the error, then connect, and leaves name
// and revision empty.
TEST_F(VexaL502Test, DescriptionFailureOnAFreshComponentStillConnects)
{
    TVexaL502 c(nullptr);
    EventLog log;
    log.Attach(c);
    x502sim_FailNext("X502_GetDevInfo", X502SIM_ERR_DEVICE_DISCONNECTED);
    c.SetSerNum(kDefaultL502);
    EXPECT_EQ(log.Events, (Events{"error:" + std::to_string(X502SIM_ERR_DEVICE_DISCONNECTED), "connect"}));
    EXPECT_EQ(c.BrdName(), "");
    EXPECT_EQ(c.Rev(), "");
    EXPECT_TRUE(c.Connect());
}

// Destruction closes and frees the handle once and raises no event even though handlers are
// attached.
TEST_F(VexaL502Test, DestroyingAConnectedComponentReleasesTheHandleOnceWithoutEvents)
{
    EventLog log;
    {
        TVexaL502 c(nullptr);
        c.SetSerNum(kDefaultL502);
        log.Attach(c);
    }
    EXPECT_TRUE(log.Events.empty());
    EXPECT_EQ(Calls("X502_Close"), 1u);
    EXPECT_EQ(Calls("X502_Free"), 1u);
    ExpectHandlesBalanced();
}

TEST_F(VexaL502Test, AnOwnerFreesItsComponentAndTheHandle)
{
    auto owner = std::make_unique<TComponent>(nullptr);
    // The test never deletes this component; destroying the owner destroys it, and that releases
    // the handle.
    auto* c = new TVexaL502(owner.get());
    c->SetSerNum(kDefaultL502);
    ASSERT_TRUE(c->Connect());
    owner.reset();
    EXPECT_EQ(Calls("X502_Free"), 1u);
    ExpectHandlesBalanced();
}

TEST_F(VexaL502Test, AfterDisconnectDestructionReleasesNothingMore)
{
    {
        TVexaL502 c(nullptr);
        c.SetSerNum(kDefaultL502);
        // The explicit disconnect already freed the handle, so the destructor frees nothing more
        // and the simulator's records_rejected counter stays at zero.
        c.SetConnect(false);
    }
    EXPECT_EQ(Calls("X502_Free"), 1u);
    EXPECT_EQ(Counters().records_rejected, 0u);
    ExpectHandlesBalanced();
}

TEST_F(VexaL502Test, EventHandlersMayReconnectWithoutLeakingHandles)
{
    ASSERT_EQ(PlugL502("L502", "5T000002", 0x01), 0);
    TVexaL502 c(nullptr);
    c.SetSerNum(kDefaultL502);
    // The flag lets the handler reconnect only on the first disconnect; the later SetSerNum("")
    // raises disconnect again and must not reconnect.
    bool again = true;
    // A handler that connects to another board while the first one is being given up.
    c.SetOnDisConnect([&](TObject*) {
        if (again) {
            again = false;
            c.SetSerNum("5T000002");
        }
    });
    c.SetConnect(false);
    c.SetSerNum("");
    ExpectHandlesBalanced();
}

TEST_F(VexaL502Test, TextErrorGivesTheLibraryTextsAndTheBaseKeepsItsOwn)
{
    // The static TextError returns the library's text for every code tried, including 0, a
    // positive code and X502SIM_ERR_LAST - 1.
    for (int code : {0, -1, -4, -19, X502SIM_ERR_LAST - 1, 5}) {
        SCOPED_TRACE(code);
        const std::string text = TVexaL502::TextError(code);
        EXPECT_EQ(text, X502_GetErrorString(code));
        EXPECT_FALSE(text.empty());
    }
    TVexaL502 c(nullptr);
    // Through a TVexa reference the base's own text is returned, so callers holding the base type
    // do not get the library's texts.
    TVexa& base = c;
    EXPECT_EQ(base.TextError(1), "Не найдена библиотека \"lcomp.dll\"");
    EXPECT_EQ(c.TextError(-4), X502_GetErrorString(-4));
    EXPECT_NE(c.TextError(-4), base.TextError(-4));
}

namespace {

// Reaches the component's lock from another thread.
class TLockProbe : public TVexaL502 {
public:
    using TVexaL502::TVexaL502;
    // Tries the lock from a separate thread so the answer does not depend on whether the lock lets
    // its owning thread enter again; join comes before return so taken is read only after the
    // thread has written it.
    bool FreeForOtherThreads()
    {
        bool taken = false;
        std::thread t([&] {
            taken = FCriticalSection->TryEnter();
            // A successful try is undone at once so the probe never leaves the lock held.
            if (taken) FCriticalSection->Leave();
        });
        t.join();
        return taken;
    }
};

}  // namespace

// Every event raised inside SetSerNum finds the lock held by the calling thread, and it is free
// again after each return, whether the path connected, failed or disconnected.
TEST_F(VexaL502Test, SetSerNumHoldsTheLockAndLeavesItOnEveryPath)
{
    TLockProbe c(nullptr);
    std::vector<bool> freeInHandler;
    c.SetOnConnect([&](TObject*) { freeInHandler.push_back(c.FreeForOtherThreads()); });
    c.SetOnDisConnect([&](TObject*) { freeInHandler.push_back(c.FreeForOtherThreads()); });
    c.SetOnError([&](TObject*, int) { freeInHandler.push_back(c.FreeForOtherThreads()); });

    c.SetSerNum(kDefaultL502);  // connect
    EXPECT_TRUE(c.FreeForOtherThreads());
    c.SetSerNum("NOSUCH");  // error, disconnect
    EXPECT_TRUE(c.FreeForOtherThreads());
    c.SetSerNum(kDefaultL502);
    c.SetSerNum("");  // disconnect
    EXPECT_TRUE(c.FreeForOtherThreads());

    // Five events: connect; error and disconnect for "NOSUCH"; connect; disconnect for the empty
    // serial.
    EXPECT_EQ(freeInHandler, (std::vector<bool>{false, false, false, false, false}));
    // Connect := false takes no lock.
    c.SetSerNum(kDefaultL502);
    freeInHandler.clear();
    c.SetConnect(false);
    // SetConnect(false) raises its disconnect without holding the lock.
    EXPECT_EQ(freeInHandler, (std::vector<bool>{true}));
}
