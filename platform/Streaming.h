// Text form of components: each object's published properties, sub-objects as "ADC.Frequency".
//
//   object FormKormak: TFormKormak
//     object VexaE1401: TVexaE140
//       ADC.ControlTable = '32;1;'
//       ADC.ADCControlCount = 2
//     end
//   end
//
// Values equal to their declared default are left out; properties without a default are
// always written; read-only properties never are.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "Classes.h"
#include "FileStream.h"

namespace vexa {

/// A form description that cannot be read; the message names the line.
class EParserError : public EReadError {
public:
    using EReadError::EReadError;
};

/// Text of `root` and, nested, every component it owns.
std::string WriteComponentText(TComponent& root);

/// Writes the stored properties of one persistent object, each line prefixed with `indent`
/// and property names with `prefix` ("ADC.").
void WriteProperties(std::string& out, TPersistent& object, const std::string& indent, const std::string& prefix);

/// Reads a text form into an existing root: its properties are set, and each nested object is
/// found among the root's components by name or created from its registered class, owned by the
/// root. Throws EParserError for malformed text, an unknown class or property, or a bad value.
void ReadComponentText(std::string_view text, TComponent& root);

/// Creates the root from its registered class (owned by `owner`) and reads the text into it.
TComponent* CreateComponentFromText(std::string_view text, TComponent* owner);

/// Sets one property by its (dotted) name from value text, as the reader does.
void SetPropertyText(TPersistent& object, std::string_view dottedName, std::string_view value);
/// Value text of one (dotted) property.
std::string GetPropertyText(TPersistent& object, std::string_view dottedName);

}  // namespace vexa
