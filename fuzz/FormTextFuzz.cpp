// The form text reader on arbitrary text, read into a form that holds a TVexaE140 (as the test
// program's form does). Malformed text must end in the reader's exception and nothing else; what
// was read must survive being written and read again.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "Streaming.h"
#include "Thread.h"
#include "VexaE140.h"

using namespace vexa;

namespace {

class TFuzzForm : public TComponent {
public:
    using TComponent::TComponent;
    std::string ClassName() const override { return "TFuzzForm"; }
};

struct TFixture {
    TFixture()
    {
        SetMainThread();
        RegisterClass("TFuzzForm", [](TComponent* owner) { return new TFuzzForm(owner); });
        Form = std::make_unique<TFuzzForm>(nullptr);
        Form->SetName("FormKormak");
        Vexa = new TVexaE140(Form.get());
        Vexa->SetName("VexaE1401");
    }
    /// Frees whatever the text created beside the module component.
    void DropCreated()
    {
        for (int i = Form->ComponentCount() - 1; i >= 0; --i)
            if (Form->Components(i) != Vexa) delete Form->Components(i);
        Form->SetName("FormKormak");
        Vexa->SetName("VexaE1401");
    }
    std::unique_ptr<TFuzzForm> Form;
    TVexaE140* Vexa = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static TFixture f;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    bool read = false;
    try {
        ReadComponentText(text, *f.Form);
        read = true;
    } catch (const EParserError&) {
    }
    if (read) {
        // Whatever was accepted is written out and read back to the same text.
        const std::string once = WriteComponentText(*f.Form);
        ReadComponentText(once, *f.Form);
        FUZZ_CHECK(WriteComponentText(*f.Form) == once);
    }
    f.DropCreated();
    return 0;
}
