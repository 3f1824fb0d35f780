// libFuzzer target: any bytes, read as a release seal, must be refused or
// read without a fault, and what is read is written back byte for byte.
// Each input is also tried with its list signed anew by the test key, so
// that mutations of the list reach the checks behind the signature.
#include <cstdlib>
#include <string>

#include "BadSeals.h"
#include "SealCheck.h"
#include "patch_result.h"

namespace {

void AcceptAndWriteBack(const std::string &text)
{
    ParsedSeal seal;
    int r = AcceptSeal(reinterpret_cast<const uint8_t *>(text.data()), text.size(), TestSealPublicKey(),
                       kTestSealRelease, seal);
    if (r != kPatchOk && r != kPatchSealForeign && r != kPatchSealOtherRelease)
        return;
    std::string body;
    if (SealBody(seal.list, body) != kPatchOk || SealText(body, seal.signature) != text)
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    AcceptAndWriteBack(text);
    size_t at = text.rfind("signature ");
    if (at != std::string::npos && at < kSealMaxBytes) {
        SealSignature s{};
        if (SignSealBody(TestSealPrivateKey(), text.substr(0, at), s))
            AcceptAndWriteBack(SealText(text.substr(0, at), s));
    }
    return 0;
}
