#include "Vexa.h"

#include "Codepage.h"
#include "Create.h"
#include "Published.h"

namespace vexa {

TVexaEventThread::~TVexaEventThread()
{
    // Execute uses this object: it must have returned before the members go.
    Terminate();
    WaitFor();
}

void TVexaEventThread::Execute()
{
    while (!Terminated()) {
        Synchronize([this] { DoCtrlVexa(); });
        Sleep(1);
    }
}

void TVexaEventThread::DoCtrlVexa()
{
    if (FOnCtrlVexa) FOnCtrlVexa(this);
}

TVexa::TVexa(TComponent* AOwner) : TComponent(AOwner)
{
    FAboutComponent = std::string(VexaVersionText);
    FCriticalSection = std::make_unique<TCriticalSection>();
    FVexaEventThread = std::make_unique<TVexaEventThread>();
    FVexaEventThread->SetPriority(TThreadPriority::tpHigher);
    FFindDll = CallCreateInstance(u"lcomp.dll");
    if (!FFindDll) ErrorVexa(erNotLCompDll);
}

TVexa::~TVexa()
{
    // The family's destructor has run and its members are gone: a step still queued for
    // the main thread must find nothing to call.
    if (FVexaEventThread) FVexaEventThread->SetOnCtrlVexa({});
    FCriticalSection.reset();
    Sleep(10);
    if (FVexaEventThread) {
        FVexaEventThread->Terminate();
        while (!FVexaEventThread->Terminated()) Sleep(2);
        FVexaEventThread.reset();  // waits for the thread, running queued steps meanwhile
    }
}

const TPropList& TVexa::PublishedProperties() const
{
    static const TPropList props = InheritProperties(
        TComponent::PublishedProperties(), {PublishedReadOnly<std::string, TVexa>("AboutComponent", &TVexa::AboutComponent)});
    return props;
}

std::string TVexa::TextError(int CodError)
{
    if (CodError < 0 || CodError >= static_cast<int>(ErrorVexaTexts.size())) return std::string(UnknownErrorText);
    return std::string(ErrorVexaTexts[static_cast<size_t>(CodError)]);
}

void TVexa::Lock()
{
    if (FCriticalSection) FCriticalSection->Enter();
}

void TVexa::UnLock()
{
    if (FCriticalSection) FCriticalSection->Leave();
}

void TVexa::ErrorVexa(int CodError)
{
    if (FOnError) FOnError(this, CodError);
}

std::string TVexa::AnsiCharToString(std::span<const char> Value)
{
    return AnsiFieldToUtf8(Value.data(), Value.size());
}

void TVexa::StartSupervision(TNotifyEvent step)
{
    FVexaEventThread->SetOnCtrlVexa(std::move(step));
    FVexaEventThread->Start();
}

}  // namespace vexa
