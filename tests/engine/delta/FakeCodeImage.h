// A code image of given references, for the code delta's tests: each byte
// loaded at its offset plus `shift`, but for those at or past `unloaded`.
#pragma once

#include <algorithm>
#include <vector>

#include "CodeRefs.h"
#include "patch_result.h"

class FakeCodeImage : public CodeImage {
public:
    FakeCodeImage(ImageKind kind, uint64_t base, std::vector<CodeRef> refs, uint64_t shift = 0x1000,
                  uint64_t unloaded = ~0ull)
        : m_kind(kind), m_base(base), m_refs(std::move(refs)), m_shift(shift), m_unloaded(unloaded)
    {
        std::sort(m_refs.begin(), m_refs.end(), [](const CodeRef &a, const CodeRef &b) { return a.at < b.at; });
    }
    ImageKind Kind() const override { return m_kind; }
    uint64_t ImageBase() const override { return m_base; }
    bool AddressOf(uint64_t offset, uint64_t &address) const override
    {
        if (offset >= m_unloaded)
            return false;
        address = offset + m_shift;
        return true;
    }
    int RefsIn(ImageBytes &, uint64_t from, uint64_t to, std::vector<CodeRef> &out) const override
    {
        for (const CodeRef &r : m_refs)
            if (r.at >= from && r.at < to)
                out.push_back(r);
        return kPatchOk;
    }

private:
    ImageKind m_kind;
    uint64_t m_base;
    std::vector<CodeRef> m_refs;
    uint64_t m_shift, m_unloaded;
};
