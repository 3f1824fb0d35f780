// `code_digest FILE...`: for each file, its kind, its references per kind and
// a digest of the whole list (every field), taken in ranges of three sizes
// that must agree; the same line natively and in the 32-bit Windows build.
// `code_digest --list FILE` prints every reference, one a line.
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "CodeRefs.h"
#include "FileImageBytes.h"
#include "Sha256.h"
#include "TextNumbers.h"

namespace {

// The references of the whole file in ranges of `step` bytes, digested.
int DigestOf(const CodeImage &image, ImageBytes &bytes, uint64_t step, Digest &digest, uint64_t counts[3])
{
    Sha256 sha;
    std::vector<CodeRef> refs;
    counts[0] = counts[1] = counts[2] = 0;
    for (uint64_t from = 0; from < bytes.Size(); from += step) {
        refs.clear();
        if (int r = image.RefsIn(bytes, from, from + step, refs); r != kPatchOk)
            return r;
        for (const CodeRef &c : refs) {
            uint8_t rec[19];
            for (int i = 0; i < 8; ++i) {
                rec[i] = static_cast<uint8_t>(c.at >> (8 * i));
                rec[8 + i] = static_cast<uint8_t>(c.target >> (8 * i));
            }
            rec[16] = static_cast<uint8_t>(c.kind);
            rec[17] = c.width;
            rec[18] = c.tail;
            sha.Update(rec, sizeof rec);
            ++counts[c.kind == RefKind::Relative ? 2 : c.width == 8 ? 1 : 0];
        }
    }
    digest = sha.Final();
    return kPatchOk;
}

// The file's name without its folder, which differs under Wine.
const char *Name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p != 0; ++p)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return name;
}

}  // namespace

int List(const char *path)
{
    FileImageBytes bytes(path);
    std::unique_ptr<CodeImage> image;
    std::vector<CodeRef> refs;
    int r = bytes.Opened() ? OpenCodeImage(bytes, image) : kPatchFileUnreadable;
    if (r == kPatchOk && image)
        r = image->RefsIn(bytes, 0, bytes.Size(), refs);
    for (const CodeRef &c : refs)
        std::printf("%" PRIx64 " %s%d %" PRIx64 " %d\n", c.at, c.kind == RefKind::Relative ? "rel" : "abs", c.width,
            c.target, c.tail);
    return r == kPatchOk ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::string(argv[1]) == "--list")
        return List(argv[2]);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        FileImageBytes bytes(argv[i]);
        std::unique_ptr<CodeImage> image;
        int r = bytes.Opened() ? OpenCodeImage(bytes, image) : kPatchFileUnreadable;
        if (r != kPatchOk) {
            std::printf("%s: error %d\n", Name(argv[i]), r);
            status = 1;
            continue;
        }
        if (!image) {
            std::printf("%s: bytes\n", Name(argv[i]));
            continue;
        }
        Digest digest[3];
        uint64_t counts[3][3];
        const uint64_t steps[3] = {bytes.Size() + 1, 1 << 20, 65521};
        for (int s = 0; s < 3; ++s)
            if ((r = DigestOf(*image, bytes, steps[s], digest[s], counts[s])) != kPatchOk)
                break;
        if (r != kPatchOk || digest[1] != digest[0] || digest[2] != digest[0]) {
            std::printf("%s: error %d or ranges disagree\n", Name(argv[i]), r);
            status = 1;
            continue;
        }
        std::printf("%s: kind %d base %" PRIx64 " absolute4 %" PRIu64 " absolute8 %" PRIu64 " relative %" PRIu64
                    " %s\n",
            Name(argv[i]), static_cast<int>(image->Kind()), image->ImageBase(), counts[0][0], counts[0][1], counts[0][2],
            Hex(digest[0]).c_str());
    }
    return status;
}
