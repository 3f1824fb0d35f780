#include "EngineOptions.h"

#include <string.h>

EngineOptionsRecord DefaultEngineOptions()
{
    EngineOptionsRecord o = {};
    o.bC = 1;
    o.bM = 1;
    o.bA = 1;
    return o;
}

EngineOptionsRecord EngineOptions = DefaultEngineOptions();

namespace {

// Appends into the fixed buffer and remembers whether anything did not fit.
class CommandWriter {
public:
    explicit CommandWriter(char (&buffer)[kEngineCommandSize]) : m_buffer(buffer) { m_buffer[0] = '\0'; }

    void Add(const char *text)
    {
        size_t n = strlen(text);
        // m_length stays at 259 or less, so the subtraction cannot wrap: at 250, nine more
        // characters fit and ten do not. After one refusal, shorter pieces are refused too,
        // leaving no gap mid-line.
        if (m_overflow || n > kEngineCommandSize - 1 - m_length) {
            m_overflow = true;
            return;
        }
        memcpy(m_buffer + m_length, text, n);
        m_length += n;
        m_buffer[m_length] = '\0';
    }

    void AddSwitch(int flag, const char *whenSet, const char *whenClear)
    {
        Add(flag ? whenSet : whenClear);
    }

    bool Overflowed() const { return m_overflow; }

private:
    char (&m_buffer)[kEngineCommandSize];
    size_t m_length = 0;
    bool m_overflow = false;
};

}  // namespace

std::string PatchFileOf(const char *stepName) { return std::string(stepName) + ".rtp"; }

int BuildEngineCommandLine(char (&buffer)[kEngineCommandSize], const char *engineDir, const char *stepName,
                           const EngineOptionsRecord &o)
{
    CommandWriter w(buffer);
    w.Add("\"");
    w.Add(PatchFileOf(stepName).c_str());
    w.Add("\" \"");
    w.Add(engineDir);
    w.Add("\" ");
    w.AddSwitch(o.bL, "/l ", "");
    w.AddSwitch(o.bBackup, "/b ", "/nob ");
    w.AddSwitch(o.bC, "", "/noc ");
    w.AddSwitch(o.bE, "/e ", "");
    w.AddSwitch(o.bI, "/i ", "");
    w.AddSwitch(o.bM, "", "/nom ");
    w.AddSwitch(o.bP, "", "/nop ");
    w.AddSwitch(o.bQ, "/q ", "");
    w.AddSwitch(o.bA, "", "/noa ");
    w.AddSwitch(o.bS, "", "/nos ");
    w.AddSwitch(o.bNoT, "/not ", "");
    w.AddSwitch(o.bU, "/u ", "");
    if (o.szD[0] != '\0') {
        w.Add("/d");
        w.Add(o.szD);
    }
    if (w.Overflowed()) {
        buffer[0] = '\0';
        return 0;
    }
    return 1;
}
