// The component base: error texts, device text fields, the supervision thread's life.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Vexa.h"

using namespace vexa;

namespace {

// A family with a counting supervision step.
class TCountingVexa : public TVexa {
public:
    explicit TCountingVexa(TComponent* owner, bool start = true) : TVexa(owner)
    {
        if (start) StartSupervision([this](TObject* sender) { Step(sender); });
    }
    void SetConnect(bool Value) override { FConnect = Value; }
    void SetSerNum(const std::string& Value) override { FSerNum = Value; }

    int Steps = 0;
    TObject* LastSender = nullptr;
    bool OnMainThread = true;

private:
    void Step(TObject* sender)
    {
        Lock();
        ++Steps;
        LastSender = sender;
        OnMainThread = OnMainThread && IsMainThread();
        UnLock();
    }
};

}  // namespace

TEST(TVexaTexts, EveryCodeHasItsTextAndOthersAreUnknown)
{
    struct Case {
        int Code;
        const char* Text;
    };
    const Case cases[] = {
        {0, "Нормальная работа модуля"},
        {1, "Не найдена библиотека \"lcomp.dll\""},
        {2, "Ошибка инициализации модуля"},
        {3, "Ошибка запуска модуля"},
        {4, "Режим не поддерживается модулем"},
        {5, "Ошибка ЦАП в асинхронном режиме"},
        {6, "Ошибка АЦП в асинхронном режиме"},
        {7, "Некорректный режим работы"},
        {8, "Неизвестная ошибка"},
        {-1, "Неизвестная ошибка"},
        {2147483647, "Неизвестная ошибка"},
    };
    for (const Case& c : cases) EXPECT_EQ(TVexa::TextError(c.Code), c.Text) << c.Code;
}

TEST(TVexaTexts, AnsiCharToStringEndsAtZeroOrAtTheField)
{
    const char nine[9] = {'1', 'D', '3', '5', '6', '8', '9', '5', 'Z'};
    EXPECT_EQ(TVexa::AnsiCharToString(nine), "1D356895Z");
    const char split[4] = {'A', 'B', '\0', 'C'};
    EXPECT_EQ(TVexa::AnsiCharToString(split), "AB");
    const char cyrillic[3] = {'\xC5', '\xD2', '\0'};  // "ЕТ" in the 8-bit code page
    EXPECT_EQ(TVexa::AnsiCharToString(cyrillic), "ЕТ");
    const char zeros[5] = {};
    EXPECT_EQ(TVexa::AnsiCharToString(zeros), "");
}

TEST(TVexaLife, ConstructsBoundToTheDriverWithVersionText)
{
    SetMainThread();
    TCountingVexa vexa(nullptr, false);
    EXPECT_TRUE(vexa.FindDll());
    EXPECT_EQ(vexa.AboutComponent(), "Версия: 2.4");
    EXPECT_FALSE(vexa.Connect());
    EXPECT_EQ(vexa.EventThread()->Priority(), TThreadPriority::tpHigher);
    EXPECT_FALSE(vexa.EventThread()->Started()) << "the base leaves the thread suspended";
}

TEST(TVexaLife, StepRunsOnTheMainThreadAgainAndAgainWhileThePumpRuns)
{
    SetMainThread();
    TCountingVexa vexa(nullptr);
    // The pace (about 1000 steps a second) is supervision_bench's figure: a loaded or sanitized
    // machine slows it, so the test waits for the steps, with a deadline that only ends a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (vexa.Steps < 200 && std::chrono::steady_clock::now() < deadline) WaitAndCheckSynchronize(5);
    EXPECT_GE(vexa.Steps, 200);
    EXPECT_TRUE(vexa.OnMainThread);
    EXPECT_EQ(vexa.LastSender, vexa.EventThread());
}

TEST(TVexaLife, DestroyedWhileItsThreadRunsStopsAndRaisesNoError)
{
    SetMainThread();
    int errors = 0;
    auto* vexa = new TCountingVexa(nullptr);
    vexa->SetOnError([&](TObject*, int) { ++errors; });
    while (vexa->Steps < 5) WaitAndCheckSynchronize(5);
    const auto start = std::chrono::steady_clock::now();
    delete vexa;
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(errors, 0);
    // Generous bound: the destructor sleeps 10 ms by design, then waits for one step.
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(TVexaLife, OwnerFreesTheComponentAndItsThread)
{
    SetMainThread();
    struct TTracked : TCountingVexa {
        using TCountingVexa::TCountingVexa;
        ~TTracked() override { *Destroyed = true; }
        bool* Destroyed = nullptr;
    };
    bool destroyed = false;
    auto* form = new TComponent(nullptr);
    auto* vexa = new TTracked(form);
    vexa->Destroyed = &destroyed;
    while (vexa->Steps < 3) WaitAndCheckSynchronize(5);
    delete form;  // ASan reports a leak or a use after free here if the thread outlived it
    EXPECT_TRUE(destroyed);
}

TEST(TVexaLife, ErrorVexaReachesOnErrorOnlyWhenAssigned)
{
    SetMainThread();
    TCountingVexa vexa(nullptr, false);
    vexa.ErrorVexa(erInitParam);  // no handler: nothing happens
    std::vector<std::pair<TObject*, int>> seen;
    vexa.SetOnError([&](TObject* s, int code) { seen.emplace_back(s, code); });
    vexa.ErrorVexa(erStartLDevice);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, &vexa);
    EXPECT_EQ(seen[0].second, erStartLDevice);
}

TEST(TVexaLife, LockIsReentrant)
{
    SetMainThread();
    TCountingVexa vexa(nullptr, false);
    vexa.Lock();
    vexa.Lock();  // a nested lock on the same thread must not deadlock
    vexa.UnLock();
    std::atomic<bool> taken{false};
    std::thread other([&] {
        vexa.Lock();
        taken = true;
        vexa.UnLock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(taken.load()) << "still held once";
    vexa.UnLock();
    other.join();
    EXPECT_TRUE(taken.load());
}
