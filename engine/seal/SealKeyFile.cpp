/*
 * Writes a key pair to two small text files and reads the keys back. Each file is a header line
 * followed by lines of a word and a hex value; the header tells which kind it is. Both readers
 * load the lines through ReadLines, check the header, and then pick values by their word with
 * Value. Only the private key's reader also derives the public key again to see that the two
 * belong together.
 */
#include "SealKeyFile.h"

#include <fstream>
#include <sstream>
#include <vector>

#include "TextNumbers.h"

namespace {

const char kPrivateHeader[] = "vantrell seal private key 1";
const char kPublicHeader[] = "vantrell seal public key 1";
const std::streamsize kMaxKeyFile = 1024;

// The lines of a small key file: "header", then "word value" lines.
bool ReadLines(const std::string &path, std::vector<std::string> &lines, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    // One byte more than the limit is asked for, so a file of 1024 bytes passes and one of 1025 is
    // noticed without reading the rest.
    std::string text(static_cast<size_t>(kMaxKeyFile) + 1, '\0');
    in.read(&text[0], kMaxKeyFile + 1);
    if (in.gcount() > kMaxKeyFile) {
        error = path + " is too large for a key file";
        return false;
    }
    // A short file ends the read early and sets the stream's fail state, so the count of bytes
    // read decides here, not the state.
    text.resize(static_cast<size_t>(in.gcount()));
    std::istringstream s(text);
    for (std::string line; std::getline(s, line);) {
        // The file is opened as binary, so line ends of an editor that writes CR LF arrive whole;
        // the CR would otherwise spoil the header and the hex.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return true;
}

bool Value(const std::vector<std::string> &lines, const std::string &word, std::array<uint8_t, 32> &out)
{
    // The space is part of the comparison, so "public" does not match a longer word that starts
    // with it. The first line that matches decides, even when its hex is refused; a later one is
    // not tried.
    for (const std::string &line : lines)
        if (line.compare(0, word.size() + 1, word + " ") == 0)
            return ParseHex(line.substr(word.size() + 1), out);
    return false;
}

bool WriteNew(const std::string &path, const std::string &text, std::string &error)
{
    // Never over another key: a lost private key cannot be made again.
    if (std::ifstream(path).good()) {
        error = path + " already exists";
        return false;
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing writes out what is still buffered, so a full disk may show only now; the test must
    // come after it.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

bool WriteSealKeyFiles(const std::string &privatePath, const std::string &publicPath, const SealPrivateKey &privateKey,
                       const SealPublicKey &publicKey, std::string &error)
{
    std::string pub = "public " + Hex(publicKey.data(), publicKey.size()) + "\n";
    // The private file goes first, and the public one is tried only once that has succeeded.
    return WriteNew(privatePath,
                    std::string(kPrivateHeader) + "\n" + pub + "private " + Hex(privateKey.data(), privateKey.size()) +
                        "\n",
                    error) &&
           WriteNew(publicPath, std::string(kPublicHeader) + "\n" + pub, error);
}

bool ReadSealPrivateKey(const std::string &path, SealPrivateKey &privateKey, SealPublicKey &publicKey,
                        std::string &error)
{
    std::vector<std::string> lines;
    if (!ReadLines(path, lines, error))
        return false;
    SealPublicKey derived;
    if (lines.empty() || lines[0] != kPrivateHeader || !Value(lines, "public", publicKey) ||
        !Value(lines, "private", privateKey)) {
        error = path + " is not a private key of the release seal";
        return false;
    }
    // A private key beside the public key of another pair would make signatures which that public
    // key does not accept, so the mismatch is caught on reading. The outputs are already filled by
    // then and count only when true is returned.
    if (!SealPublicKeyOf(privateKey, derived) || derived != publicKey) {
        error = path + ": its private key does not belong to its public key";
        return false;
    }
    return true;
}

bool ReadSealPublicKey(const std::string &path, SealPublicKey &publicKey, std::string &error)
{
    std::vector<std::string> lines;
    if (!ReadLines(path, lines, error))
        return false;
    // Either header will do, as both files carry the same "public" line. The value is taken as
    // written, without comparing it to a private key.
    if (lines.empty() || (lines[0] != kPublicHeader && lines[0] != kPrivateHeader) ||
        !Value(lines, "public", publicKey)) {
        error = path + " is not a key of the release seal";
        return false;
    }
    return true;
}
