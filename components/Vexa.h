// Base of the module components: driver binding, lock, supervision thread, errors.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "Classes.h"
#include "SyncObjs.h"
#include "Thread.h"
#include "VexaTypes.h"
#include "ioctl.h"

namespace vexa {

/// Supervision thread: about every millisecond it has OnCtrlVexa run on the main thread.
class TVexaEventThread : public TThread {
public:
    TVexaEventThread() : TThread(true) {}
    ~TVexaEventThread() override;
    std::string ClassName() const override { return "TVexaEventThread"; }

    const TNotifyEvent& OnCtrlVexa() const { return FOnCtrlVexa; }
    /// Set on the main thread; a step already queued sees the new value.
    void SetOnCtrlVexa(TNotifyEvent value) { FOnCtrlVexa = std::move(value); }

protected:
    void Execute() override;

private:
    void DoCtrlVexa();
    TNotifyEvent FOnCtrlVexa;
};

/// Common base of TVexaE140, TVexaL791 and TVexaL502.
class TVexa : public TComponent {
public:
    explicit TVexa(TComponent* AOwner);
    ~TVexa() override;
    std::string ClassName() const override { return "TVexa"; }
    const TPropList& PublishedProperties() const override;

    /// Text of an error code; unknown codes give "Неизвестная ошибка".
    static std::string TextError(int CodError);
    /// Enter and leave the component's recursive lock.
    void Lock();
    void UnLock();
    /// Raises OnError(Self, CodError) if assigned; the error sink of the sub-objects.
    void ErrorVexa(int CodError);
    /// A fixed-length 8-bit field of a device record up to its first zero byte, as UTF-8.
    static std::string AnsiCharToString(std::span<const char> Value);

    /// Connection state; writing it is the family's SetConnect.
    bool Connect() const { return FConnect; }
    virtual void SetConnect(bool Value) = 0;
    /// Serial number asked for, then that of the connected device.
    const std::string& SerNum() const { return FSerNum; }
    virtual void SetSerNum(const std::string& Value) = 0;

    const std::string& AboutComponent() const { return FAboutComponent; }
    const std::string& BrdName() const { return FBrdName; }
    void SetBrdName(const std::string& v) { FBrdName = v; }
    const std::string& Rev() const { return FRev; }
    void SetRev(const std::string& v) { FRev = v; }
    bool IsDacPresent() const { return FIsDacPresent; }
    void SetIsDacPresent(bool v) { FIsDacPresent = v; }
    uint32_t Quartz() const { return FQuartz; }
    void SetQuartz(uint32_t v) { FQuartz = v; }
    /// The driver library and its factory were bound at construction.
    bool FindDll() const { return FFindDll; }

    const TVexaErrorEvent& OnError() const { return FOnError; }
    void SetOnError(TVexaErrorEvent e) { FOnError = std::move(e); }
    const TNotifyEvent& OnConnect() const { return FOnConnect; }
    void SetOnConnect(TNotifyEvent e) { FOnConnect = std::move(e); }
    const TNotifyEvent& OnDisConnect() const { return FOnDisConnect; }
    void SetOnDisConnect(TNotifyEvent e) { FOnDisConnect = std::move(e); }
    const TNotifyEvent& OnReadData() const { return FOnReadData; }
    void SetOnReadData(TNotifyEvent e) { FOnReadData = std::move(e); }
    const TNotifyEvent& OnAlgoritm() const { return FOnAlgoritm; }
    void SetOnAlgoritm(TNotifyEvent e) { FOnAlgoritm = std::move(e); }

    /// The supervision thread (for diagnostics and tests).
    TVexaEventThread* EventThread() const { return FVexaEventThread.get(); }

protected:
    /// Sets the supervision step and starts the thread; called by a family's constructor.
    void StartSupervision(TNotifyEvent step);

    std::string FAboutComponent;
    bool FConnect = false;
    TNotifyEvent FOnConnect;
    TNotifyEvent FOnDisConnect;
    TNotifyEvent FOnReadData;
    TNotifyEvent FOnAlgoritm;
    TVexaErrorEvent FOnError;
    std::string FSerNum;
    bool FFindDll = false;
    std::unique_ptr<TVexaEventThread> FVexaEventThread;
    std::unique_ptr<TCriticalSection> FCriticalSection;
    SLOT_PAR FSlPar{};
    std::string FBrdName;
    std::string FRev;
    bool FIsDacPresent = false;
    uint32_t FQuartz = 0;
};

}  // namespace vexa
