/*
 * Builds seal texts as plain strings and pairs each with the result the reader should give. A body
 * is put together from a head and file lines, then a signature line is added over it. Most refused
 * cases are malformed first and signed afterwards, so their signature matches and the malformed
 * part alone must cause the refusal. The cases about the signature itself instead start from a
 * well-formed body and alter the text after signing, or sign it with another key.
 */
#include "BadSeals.h"

#include "SealFormat.h"
#include "TextNumbers.h"
#include "patch_result.h"

// Three cases in MakeBadSeals spell this name out inside their own header text, so a change here
// has to be made there too.
const char kTestSealRelease[] = "VantrellPatch-R8";

namespace {

// 64 lower-case hex digits, the well-formed shape of the field; the "hash-short" case cuts off two
// and leaves 62.
const char kHash[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// `body` and its signature line, signed with `key` over exactly `body`.
std::string Signed(const std::string &body, const SealPrivateKey &key = TestSealPrivateKey())
{
    SealSignature s{};
    SignSealBody(key, body, s);
    return body + "signature " + Hex(s) + "\n";
}

// The count is written as given and never compared with the lines that follow, which lets a case
// announce 3 files and list 2.
std::string Head(const std::string &release, size_t files)
{
    return "vantrell release seal 1\nrelease " + release + "\nfiles " + std::to_string(files) + "\n";
}

// Size and hash are text, not numbers, so that forms such as "05" or "-5" can be written.
// File("a.rtp") gives "file a.rtp 5 " followed by kHash and a line feed.
std::string File(const std::string &name, const std::string &size = "5", const std::string &hash = kHash)
{
    return "file " + name + " " + size + " " + hash + "\n";
}

// A body of two files, each line as given.
std::string Two(const std::string &first, const std::string &second) { return Head(kTestSealRelease, 2) + first + second; }

std::string Many(size_t n)
{
    std::string body = Head(kTestSealRelease, n);
    for (size_t i = 0; i < n; ++i) {
        char name[16];
        // The zero padding keeps the names in ascending byte order, as the reader demands: f002
        // comes before f010, while f10 would sort before f2. Three digits are enough for the 257
        // files of the largest case.
        std::snprintf(name, sizeof name, "f%03zu.rtp", i);
        body += File(name);
    }
    return body;
}

}  // namespace

SealPrivateKey TestSealPrivateKey()
{
    SealPrivateKey k;
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<uint8_t>(i);
    return k;
}

// Derived from the private key at each call, so the two halves cannot drift apart.
SealPublicKey TestSealPublicKey()
{
    SealPublicKey p{};
    SealPublicKeyOf(TestSealPrivateKey(), p);
    return p;
}

std::vector<SealCase> MakeBadSeals()
{
    // Damaged stands for text that breaks the format. A well-formed seal whose signature does not
    // match is foreign, and one that is rightly signed but names another release has a result of
    // its own.
    const int D = kPatchSealDamaged;
    SealPrivateKey other = TestSealPrivateKey();
    // One changed bit, byte 0 going from 0 to 1, is enough for a different key.
    other[0] ^= 1;
    // Upper-case letters sort before lower-case ones in byte order, so "PATCHW32.dll" has to come
    // first; the "unsorted" case swaps the two.
    std::string good = Two(File("PATCHW32.dll"), File("k78b.rtp"));
    std::string goodSeal = Signed(good);
    std::string flipped = goodSeal;
    // The last character is the line feed, so size() - 2 is the last hex digit. It becomes another
    // valid digit, which keeps the format intact and leaves only the signature check to fail.
    flipped[flipped.size() - 2] = flipped[flipped.size() - 2] == '0' ? '1' : '0';
    std::string changed = goodSeal;
    // The first " 5 " is the size of PATCHW32.dll. The line stays well-formed with 6 in its place,
    // so the result is foreign and not damaged.
    changed.replace(changed.find(" 5 "), 3, " 6 ");
    std::string large = Signed(Many(256));
    // The space in "file " makes the search pass over the "files 256" line and stop at the first
    // file line. The filler alone is as long as the bound, so the whole text exceeds it whatever
    // the rest measures.
    large.insert(large.find("file "), std::string(kSealMaxBytes, 'x'));
    // Several cases sit one step past a bound that MakeGoodSeals meets exactly: 257 files, a
    // release name of 65 characters, a file name of 61 + 4 = 65, a size of 4294967296.
    // "nul-in-name" passes the length 7 because a plain C string would end after the "a".
    // "extra-field" inserts at 5, right behind "file ", and gives "file x a.rtp 5 ...".
    return {
        {"empty", "", D},
        {"version-only", "vantrell release seal 1\n", D},
        {"future-version", Signed("vantrell release seal 2\nrelease VantrellPatch-R8\nfiles 1\n" + File("a.rtp")), D},
        {"no-release-line", Signed("vantrell release seal 1\nfiles 1\n" + File("a.rtp")), D},
        {"release-name-with-space", Signed(Head("Vantrell Patch", 1) + File("a.rtp")), D},
        {"release-name-too-long", Signed(Head(std::string(65, 'R'), 1) + File("a.rtp")), D},
        {"no-files", Signed(Head(kTestSealRelease, 0)), D},
        {"count-above-lines", Signed(Head(kTestSealRelease, 3) + File("a.rtp") + File("b.rtp")), D},
        {"count-below-lines", Signed(Head(kTestSealRelease, 1) + File("a.rtp") + File("b.rtp")), D},
        {"count-leading-zero", Signed("vantrell release seal 1\nrelease VantrellPatch-R8\nfiles 01\n" + File("a.rtp")), D},
        {"count-beyond-the-bound", Signed(Many(257)), D},
        {"unsorted", Signed(Two(File("k78b.rtp"), File("PATCHW32.dll"))), D},
        {"duplicate-name", Signed(Two(File("a.rtp"), File("a.rtp"))), D},
        {"names-differ-in-case", Signed(Two(File("A.rtp"), File("a.rtp"))), D},
        {"name-with-slash", Signed(Two(File("a.rtp"), File("sub/b.rtp"))), D},
        {"name-with-backslash", Signed(Two(File("a.rtp"), File("sub\\b.rtp"))), D},
        {"name-dot-dot", Signed(Two(File(".."), File("a.rtp"))), D},
        {"name-starting-with-dot", Signed(Two(File(".hidden"), File("a.rtp"))), D},
        {"name-with-colon", Signed(Two(File("a.rtp"), File("b.rtp:stream"))), D},
        {"name-too-long", Signed(Two(File("a.rtp"), File(std::string(61, 'b') + ".rtp"))), D},
        {"name-empty", Signed(Two(File(""), File("a.rtp"))), D},
        {"size-leading-zero", Signed(Two(File("a.rtp", "05"), File("b.rtp"))), D},
        {"size-beyond-the-bound", Signed(Two(File("a.rtp", "4294967296"), File("b.rtp"))), D},
        {"size-negative", Signed(Two(File("a.rtp", "-5"), File("b.rtp"))), D},
        {"size-missing", Signed(Two("file a.rtp " + std::string(kHash) + "\n", File("b.rtp"))), D},
        {"hash-upper-case", Signed(Two(File("a.rtp", "5", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef"), File("b.rtp"))), D},
        {"hash-short", Signed(Two(File("a.rtp", "5", std::string(kHash).substr(2)), File("b.rtp"))), D},
        {"extra-field", Signed(Two(File("a.rtp") .insert(5, "x "), File("b.rtp"))), D},
        {"two-spaces", Signed(Two("file  a.rtp 5 " + std::string(kHash) + "\n", File("b.rtp"))), D},
        {"tab-between-fields", Signed(Two("file\ta.rtp 5 " + std::string(kHash) + "\n", File("b.rtp"))), D},
        {"carriage-returns", Signed("vantrell release seal 1\r\nrelease VantrellPatch-R8\r\nfiles 1\r\n" + File("a.rtp")), D},
        {"nul-in-name", Signed(Two(File(std::string("a\0b.rtp", 7)), File("c.rtp"))), D},
        {"no-signature", good, D},
        {"signature-short", good + "signature " + std::string(126, 'a') + "\n", D},
        {"signature-upper-case", good + "signature " + std::string(128, 'A') + "\n", D},
        {"no-final-line-feed", goodSeal.substr(0, goodSeal.size() - 1), D},
        {"blank-line-after", goodSeal + "\n", D},
        {"trailing-garbage", goodSeal + "x\n", D},
        {"blank-line-inside", Signed(Head(kTestSealRelease, 2) + File("a.rtp") + "\n" + File("b.rtp")), D},
        {"beyond-the-size-bound", large, D},
        {"signature-flipped", flipped, kPatchSealForeign},
        {"changed-after-signing", changed, kPatchSealForeign},
        {"signed-by-another-key", Signed(good, other), kPatchSealForeign},
        {"signature-of-zeros", good + "signature " + std::string(128, '0') + "\n", kPatchSealForeign},
        {"other-release", Signed(Head("VantrellPatch-R7", 2) + File("PATCHW32.dll") + File("k78b.rtp")),
         kPatchSealOtherRelease},
    };
}

std::vector<SealCase> MakeGoodSeals()
{
    // "longest-names" is well-formed, but its release of 64 R's is not the test release; the
    // other-release result shows that the reader got past the format and the signature.
    return {
        {"one-file", Signed(Head(kTestSealRelease, 1) + File("a.rtp")), kPatchOk},
        {"empty-file", Signed(Head(kTestSealRelease, 1) + File("a.rtp", "0")), kPatchOk},
        {"largest-size", Signed(Head(kTestSealRelease, 1) + File("a.rtp", "4294967295")), kPatchOk},
        {"longest-names", Signed(Head(std::string(64, 'R'), 1) + File(std::string(60, 'b') + ".rtp")), kPatchSealOtherRelease},
        {"most-files", Signed(Many(256)), kPatchOk},
        {"release-files", Signed(Head(kTestSealRelease, 4) + File("PATCHW32.dll", "123456") + File("VantrellPatch.exe", "654321") +
                                 File("k78b.rtp", "777") + File("r8base.vtm", "99")), kPatchOk},
    };
}
