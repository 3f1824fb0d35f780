// The release seal: its text, its signature, the key files, and a release
// folder checked against it with each kind of change an attacker can make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "BadSeals.h"
#include "SealCheck.h"
#include "SealFolder.h"
#include "SealKeyFile.h"
#include "patch_result.h"

namespace fs = std::filesystem;

namespace {

// Binary mode matters because seals are compared byte for byte. A file that cannot be opened reads
// as an empty string.
std::string ReadAll(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

// The length is passed beside the pointer, so a NUL inside the text does not cut it short.
int Accept(const std::string &text, ParsedSeal &seal, const std::string &release = kTestSealRelease)
{
    return AcceptSeal(reinterpret_cast<const uint8_t *>(text.data()), text.size(), TestSealPublicKey(), release, seal);
}

// Two digits make a byte, so "9d61" gives 0x9d, 0x61. A string that is a whole byte too short, or
// a pair that starts with no hex digit, throws instead of leaving zeros behind.
template <size_t N> std::array<uint8_t, N> FromHex(const std::string &hex)
{
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; ++i)
        out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
    return out;
}

// A scratch folder of its own per test.
class Scratch : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("vantrell-seal-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted run left behind; an old file would otherwise be sealed with
        // the rest.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

}  // namespace

TEST(SealText, EveryRefusedSealIsRefusedForItsReason)
{
    std::map<std::string, std::string> onDisk;
    // Reads whatever is in the folder, not just the names of the cases, so a stale file there
    // shows up in the count.
    for (const auto &e : fs::directory_iterator(VANTRELL_BAD_SEAL_DIR))
        onDisk[e.path().filename().string()] = ReadAll(e.path());
    std::vector<SealCase> cases = MakeBadSeals();
    // Equal counts, together with finding each case by its name below, mean that the folder holds
    // the cases and nothing else.
    EXPECT_EQ(onDisk.size(), cases.size()) << "tests/seal/bad is what make_bad_seals writes";
    for (const SealCase &c : cases) {
        ParsedSeal seal;
        EXPECT_EQ(Accept(c.text, seal), c.result) << c.name;
        auto it = onDisk.find(c.name + ".sig");
        // An ASSERT, because the next lines dereference `it`.
        ASSERT_NE(it, onDisk.end()) << c.name << " is in tests/seal/bad";
        EXPECT_EQ(it->second, c.text) << c.name << " in tests/seal/bad is what make_bad_seals writes";
        // Checks the stored bytes on their own account, so a file that differs from its case must
        // still be refused.
        EXPECT_NE(Accept(it->second, seal), kPatchOk) << c.name;
    }
}

TEST(SealText, SealsAtTheBoundsAreReadAndWrittenBackTheSame)
{
    for (const SealCase &c : MakeGoodSeals()) {
        ParsedSeal seal;
        EXPECT_EQ(Accept(c.text, seal), c.result) << c.name;
        // ParseSeal knows neither key nor release, so it also takes "longest-names", which Accept
        // refuses for its release.
        ASSERT_EQ(ParseSeal(reinterpret_cast<const uint8_t *>(c.text.data()), c.text.size(), seal), kPatchOk) << c.name;
        std::string body;
        ASSERT_EQ(SealBody(seal.list, body), kPatchOk) << c.name;
        // The list has to give back the very same text, since a signature holds only for exact
        // bytes: another order or spacing would make it worthless.
        EXPECT_EQ(SealText(body, seal.signature), c.text) << c.name;
    }
}

TEST(SealText, TheWriterRefusesWhatTheReaderWould)
{
    SealEntry e;
    e.name = "a.rtp";
    SealList list;
    list.release = kTestSealRelease;
    std::string body;
    EXPECT_EQ(SealBody(list, body), kPatchSealDamaged) << "no files";
    // All these entries have the same name as well, so kPatchTooLarge shows that the number of
    // files is judged before the names.
    list.files.assign(kSealMaxFiles + 1, e);
    EXPECT_EQ(SealBody(list, body), kPatchTooLarge);
    list.files.assign(1, e);
    // One above the bound. The reader takes sizes up to 4294967295, so the field has to be wider
    // than 32 bits for this value not to wrap to 0.
    list.files[0].size = kSealMaxFileSize + 1;
    EXPECT_EQ(SealBody(list, body), kPatchTooLarge);
    list.files[0].size = kSealMaxFileSize;
    EXPECT_EQ(SealBody(list, body), kPatchOk);
    list.files.push_back(e);
    list.files[1].name = "A.RTP";
    EXPECT_EQ(SealBody(list, body), kPatchSealDamaged) << "names that differ only in case";
    list.files[1].name = "sub/b.rtp";
    EXPECT_EQ(SealBody(list, body), kPatchSealDamaged);
    // Makes the files valid again, so that the next answer depends on the release alone.
    list.files[1].name = "b.rtp";
    list.release = "";
    EXPECT_EQ(SealBody(list, body), kPatchSealDamaged);
}

TEST(SealSignature, Ed25519AsPublished)
{
    // The first test vector of RFC 8032: an empty message.
    SealPrivateKey seed = FromHex<32>("9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f");
    SealPublicKey expectedPublic = FromHex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    SealSignature expected = FromHex<64>("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
    SealPublicKey pub{};
    ASSERT_TRUE(SealPublicKeyOf(seed, pub));
    EXPECT_EQ(pub, expectedPublic);
    SealSignature sig{};
    ASSERT_TRUE(SignSealBody(seed, std::string(), sig));
    // The exact bytes can be expected because an Ed25519 signature depends only on the key and the
    // message.
    EXPECT_EQ(sig, expected);
    EXPECT_TRUE(SealSignatureHolds(pub, std::string(), sig));
}

TEST(SealSignature, HoldsOnlyForItsKeyAndExactlyItsText)
{
    SealPrivateKey priv{}, otherPriv{};
    SealPublicKey pub{}, otherPub{};
    ASSERT_TRUE(MakeSealKey(priv, pub));
    ASSERT_TRUE(MakeSealKey(otherPriv, otherPub));
    EXPECT_NE(pub, otherPub);
    // Derived from the private key alone, which shows that the pair from MakeSealKey belongs
    // together.
    SealPublicKey again{};
    ASSERT_TRUE(SealPublicKeyOf(priv, again));
    EXPECT_EQ(again, pub);
    // 116 bytes. The signature functions take it as plain bytes, so nothing here depends on its
    // being a valid seal.
    const std::string body = "vantrell release seal 1\nrelease R\nfiles 1\nfile a 1 " + std::string(64, '0') + "\n";
    SealSignature sig{};
    ASSERT_TRUE(SignSealBody(priv, body, sig));
    EXPECT_TRUE(SealSignatureHolds(pub, body, sig));
    EXPECT_FALSE(SealSignatureHolds(otherPub, body, sig));
    EXPECT_FALSE(SealSignatureHolds(pub, body + "x", sig));
    EXPECT_FALSE(SealSignatureHolds(pub, body.substr(0, body.size() - 1), sig));
    // Every seventh byte, from 0 to 112, gives 17 checks that reach each line of the body without
    // one signature check per byte.
    for (size_t i = 0; i < body.size(); i += 7) {
        std::string changed = body;
        changed[i] ^= 1;
        EXPECT_FALSE(SealSignatureHolds(pub, changed, sig)) << "byte " << i;
    }
    // Goes through all the bytes, since both halves of an Ed25519 signature, the point and the
    // scalar, have to count.
    for (size_t i = 0; i < sig.size(); ++i) {
        SealSignature changed = sig;
        changed[i] ^= 0x80;
        EXPECT_FALSE(SealSignatureHolds(pub, body, changed)) << "signature byte " << i;
    }
}

TEST_F(Scratch, KeyFilesKeepTheirKeysAndAreNeverOverwritten)
{
    SealPrivateKey priv{}, readPriv{};
    SealPublicKey pub{}, readPub{}, onlyPub{};
    ASSERT_TRUE(MakeSealKey(priv, pub));
    std::string error;
    fs::path privPath = dir / "seal.key", pubPath = dir / "seal.pub";
    ASSERT_TRUE(WriteSealKeyFiles(privPath.string(), pubPath.string(), priv, pub, error)) << error;
    ASSERT_TRUE(ReadSealPrivateKey(privPath.string(), readPriv, readPub, error)) << error;
    EXPECT_EQ(readPriv, priv);
    EXPECT_EQ(readPub, pub);
    ASSERT_TRUE(ReadSealPublicKey(pubPath.string(), onlyPub, error)) << error;
    EXPECT_EQ(onlyPub, pub);
    // The two kinds of key file must not be taken for each other, although both hold a public key.
    EXPECT_FALSE(ReadSealPrivateKey(pubPath.string(), readPriv, readPub, error)) << "a public key is no private key";

    SealPrivateKey otherPriv{};
    SealPublicKey otherPub{};
    ASSERT_TRUE(MakeSealKey(otherPriv, otherPub));
    // The name of the public file is new, so the private file already there is the only reason to
    // refuse.
    EXPECT_FALSE(WriteSealKeyFiles(privPath.string(), (dir / "other.pub").string(), otherPriv, otherPub, error));
    ASSERT_TRUE(ReadSealPrivateKey(privPath.string(), readPriv, readPub, error));
    EXPECT_EQ(readPriv, priv) << "the first key is still there";

    // A private key beside someone else's public key is refused.
    std::string text = ReadAll(privPath);
    // Skips the 7 characters of "public " and takes the 64 digits of the 32-byte key.
    std::string hex = text.substr(text.find("public ") + 7, 64);
    // Another valid digit, so the file keeps its form and is refused only because the public key
    // no longer fits the private one.
    hex[0] = hex[0] == '0' ? '1' : '0';
    text.replace(text.find("public ") + 7, 64, hex);
    Write(privPath, text);
    EXPECT_FALSE(ReadSealPrivateKey(privPath.string(), readPriv, readPub, error));
}

TEST_F(Scratch, EachChangeToASealedReleaseIsFound)
{
    // The contents matter below: "patch seventeen" has 15 characters, and the case that edits the
    // seal's list looks for that size.
    const std::map<std::string, std::string> files = {
        {"PATCHW32.dll", "engine"}, {"VantrellPatch.exe", "updater"}, {"k78b.rtp", "patch seventeen"},
        {"r8base.vtm", "manifest"}, {"readme.txt", "readme"}};
    SealPrivateKey other = TestSealPrivateKey();
    other[31] ^= 1;
    enum Kind { kNone = -1 };
    struct Case {
        const char *what;
        // A plain function pointer is enough because the lambdas capture nothing; the folder comes
        // in as the argument.
        void (*change)(const fs::path &dir);
        int result;
        int kind;  // SealProblemKind, or kNone
        const char *file;
    };
    // "patch seventeeN" is as long as the original, so only the hash can find it, while the engine
    // goes from 6 bytes to 5 or 7. Where the seal itself is removed or altered, the result speaks
    // of the seal and no file is listed.
    const Case cases[] = {
        {"untouched", [](const fs::path &) {}, kPatchOk, kNone, ""},
        {"a patch swapped, same size", [](const fs::path &d) { Write(d / "k78b.rtp", "patch seventeeN"); },
         kPatchNotAsSealed, static_cast<int>(SealProblemKind::kChanged), "k78b.rtp"},
        {"the engine truncated", [](const fs::path &d) { fs::resize_file(d / "PATCHW32.dll", 5); },
         kPatchNotAsSealed, static_cast<int>(SealProblemKind::kChanged), "PATCHW32.dll"},
        {"the engine lengthened", [](const fs::path &d) { Write(d / "PATCHW32.dll", "engine!"); },
         kPatchNotAsSealed, static_cast<int>(SealProblemKind::kChanged), "PATCHW32.dll"},
        {"a file added", [](const fs::path &d) { Write(d / "evil.dll", "MZ"); }, kPatchNotAsSealed,
         static_cast<int>(SealProblemKind::kAdded), "evil.dll"},
        {"a manifest removed", [](const fs::path &d) { fs::remove(d / "r8base.vtm"); }, kPatchNotAsSealed,
         static_cast<int>(SealProblemKind::kMissing), "r8base.vtm"},
        {"a file renamed", [](const fs::path &d) { fs::rename(d / "readme.txt", d / "liesmich.txt"); },
         kPatchNotAsSealed, static_cast<int>(SealProblemKind::kAdded), "liesmich.txt"},
        {"the seal removed", [](const fs::path &d) { fs::remove(d / "release.sig"); }, kPatchFileUnreadable, kNone, ""},
        {"the seal cut short", [](const fs::path &d) { fs::resize_file(d / "release.sig", 40); }, kPatchSealDamaged, kNone, ""},
        {"the seal's list edited", [](const fs::path &d) {
             std::string t = ReadAll(d / "release.sig");
             // "file k78b.rtp 15 " has 17 characters, so this is the first digit of the hash. It
             // is replaced by another valid digit: the list still reads well, but the signature no
             // longer holds.
             t.replace(t.find("file k78b.rtp 15 ") + 17, 1, t[t.find("file k78b.rtp 15 ") + 17] == '0' ? "1" : "0");
             Write(d / "release.sig", t); },
         kPatchSealForeign, kNone, ""},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty folder, so the damage of the one before cannot add to its
        // problems.
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto &f : files)
            Write(dir / f.first, f.second);
        std::string error;
        ASSERT_EQ(SealFolder(dir.string(), kTestSealRelease, TestSealPrivateKey(), error), kPatchOk) << error;
        c.change(dir);
        // release.sig lies in the same folder but is not counted as added, as the untouched case
        // shows.
        SealFolderCheck check = CheckSealedFolder(dir.string(), TestSealPublicKey(), kTestSealRelease);
        EXPECT_EQ(check.result, c.result) << c.what;
        // Covers both the untouched folder and a seal that was not accepted: without a valid list
        // there is nothing to compare the files with.
        if (c.kind == kNone) {
            EXPECT_TRUE(check.problems.empty()) << c.what;
            continue;
        }
        // A rename is a file added and one missing.
        ASSERT_EQ(check.problems.size(), std::string(c.file) == "liesmich.txt" ? 2u : 1u) << c.what;
        // For the rename, the added liesmich.txt has to come first and the missing readme.txt
        // second.
        EXPECT_EQ(check.problems[0].file, c.file) << c.what;
        EXPECT_EQ(static_cast<int>(check.problems[0].kind), c.kind) << c.what;
    }

    // Sealed by another key, or for another release: nothing of it counts.
    std::string error;
    for (const auto &f : files)
        Write(dir / f.first, f.second);
    // The folder still holds the edited release.sig of the last case, so SealFolder has to replace
    // an existing seal.
    ASSERT_EQ(SealFolder(dir.string(), kTestSealRelease, other, error), kPatchOk);
    EXPECT_EQ(CheckSealedFolder(dir.string(), TestSealPublicKey(), kTestSealRelease).result, kPatchSealForeign);
    ASSERT_EQ(SealFolder(dir.string(), "VantrellPatch-R7", TestSealPrivateKey(), error), kPatchOk);
    EXPECT_EQ(CheckSealedFolder(dir.string(), TestSealPublicKey(), kTestSealRelease).result, kPatchSealOtherRelease);
    EXPECT_EQ(CheckSealedFolder(dir.string(), TestSealPublicKey(), "").result, kPatchOk) << "any release";
}

TEST_F(Scratch, AFolderWithAFolderInsideIsNotSealed)
{
    // A proper file beside the subfolder, so the refusal cannot come from having nothing to seal.
    Write(dir / "a.rtp", "a");
    fs::create_directories(dir / "sub");
    std::string error;
    EXPECT_EQ(SealFolder(dir.string(), kTestSealRelease, TestSealPrivateKey(), error), kPatchSealDamaged);
    // A refused folder must be left without a seal, so that no list of just some of its contents
    // remains.
    EXPECT_FALSE(fs::exists(dir / "release.sig"));
}
