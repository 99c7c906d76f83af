// Types shared by the module components: error codes, data units, events and procedures.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string_view>

#include "Classes.h"
#include "Sets.h"

namespace vexa {

/// Error codes raised through OnError; the code is the ordinal.
enum TErrorVexa : int {
    erNotError,
    erNotLCompDll,
    erInitParam,
    erStartLDevice,
    erNotSupported,
    erDACAsync,
    erADCAsync,
    erInvalidMode,
};

/// Texts of the error codes, indexed by code.
inline constexpr std::array<std::string_view, 8> ErrorVexaTexts = {
    "Нормальная работа модуля",
    "Не найдена библиотека \"lcomp.dll\"",
    "Ошибка инициализации модуля",
    "Ошибка запуска модуля",
    "Режим не поддерживается модулем",
    "Ошибка ЦАП в асинхронном режиме",
    "Ошибка АЦП в асинхронном режиме",
    "Некорректный режим работы",
};
static_assert(ErrorVexaTexts.size() == erInvalidMode + 1, "one text per error code");
inline constexpr std::string_view UnknownErrorText = "Неизвестная ошибка";

/// Unit in which ADC values are delivered and DAC values accepted.
enum class TFormatData : uint8_t { V, mV, Code };
template <>
struct TEnumTraits<TFormatData> {
    static constexpr std::array<std::string_view, 3> Names{"V", "mV", "Code"};
};

/// Events raised to the application.
using TVexaErrorEvent = std::function<void(TObject* Sender, int CodError)>;
using TVexaStepSwappingEvent = std::function<void(TObject* Sender, uint32_t NumStepSwapping)>;

/// Procedures a component hands to its sub-objects so that they call back without knowing it.
using TVexaProcedure = std::function<void()>;
using TVexaErrorProcedure = std::function<void(int CodError)>;
using TVexaStatusProcedure = std::function<void(uint16_t Status)>;
using TVexaStepSwappingProcedure = std::function<void(uint32_t NumStepSwapping)>;

/// Status word bits of a module component.
enum : uint16_t {
    StatusADCRunning = 1,   ///< ADC measurement or file replay running
    StatusDACRunning = 2,   ///< DAC stream running
    StatusADCWaitSync = 4,  ///< ADC started with synchronisation, no complete block yet
};

/// Version text of the package's components.
inline constexpr std::string_view VexaVersionText = "Версия: 2.4";

}  // namespace vexa
