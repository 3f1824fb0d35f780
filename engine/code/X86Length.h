// The length of one x86 instruction, and where its 32-bit relative operand
// is when it has one: a linear sweep over code needs no more than that.
#pragma once

#include <cstdint>

struct X86Insn {
    uint8_t length = 0;  // 0: not an instruction this decoder knows
    uint8_t body = 0;    // offset of its rel32 body in the instruction, 0 for none
    uint8_t tail = 0;    // bytes of the instruction after the body
    bool rip = false;    // the body is a RIP-relative displacement, else a call's or jump's
};

// The decoder's tables, for it alone.
namespace x86 {

// What an opcode takes after itself: its immediate's kind (the low three
// bits) and flags.
enum : uint16_t {
    kNone = 0,
    kIb = 1,     // one byte
    kIw = 2,     // two
    kIz = 3,     // two with 66h, else four
    kIv = 4,     // MOV r, imm: eight with REX.W, two with 66h, else four
    kMoffs = 5,  // an address: its width by the address size
    kEnter = 6,  // ENTER: a word and a byte
    kFar = 7,    // a far pointer: offset and selector
    kImm = 7,
    kModRM = 8,
    kRegOnly = 16,   // ModRM names registers only (MOV to and from CR, DR)
    kGroup3 = 32,    // F6, F7: the immediate only for TEST (reg 0 and 1)
    kReg0 = 64,      // 8F: POP with reg 0 only (else another encoding)
    kBranch = 128,   // a relative call or jump: Jz
    kNot64 = 256,    // not an instruction in 64-bit mode
    kUnknown = 512,
    kPrefix = 1024,  // handled before the table is read
};

inline constexpr uint16_t N = kNone, B = kIb, W = kIw, Z = kIz, V = kIv, O = kMoffs, M = kModRM, U = kUnknown, P = kPrefix,
                   X = kNot64;

// The one-byte map. 0F, C4, C5 and 62 are escapes handled by the decoder.
inline constexpr uint16_t kOneByte[256] = {
    /* 00 */ M, M, M, M, B, Z, N | X, N | X, M, M, M, M, B, Z, N | X, P,
    /* 10 */ M, M, M, M, B, Z, N | X, N | X, M, M, M, M, B, Z, N | X, N | X,
    /* 20 */ M, M, M, M, B, Z, P, N | X, M, M, M, M, B, Z, P, N | X,
    /* 30 */ M, M, M, M, B, Z, P, N | X, M, M, M, M, B, Z, P, N | X,
    /* 40 */ N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    /* 50 */ N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    /* 60 */ N | X, N | X, M | X, M, P, P, P, P, Z, M | Z, B, M | B, N, N, N, N,
    /* 70 */ B, B, B, B, B, B, B, B, B, B, B, B, B, B, B, B,
    /* 80 */ M | B, M | Z, M | B | X, M | B, M, M, M, M, M, M, M, M, M, M, M, M | kReg0,
    /* 90 */ N, N, N, N, N, N, N, N, N, N, kFar | X, N, N, N, N, N,
    /* A0 */ O, O, O, O, N, N, N, N, B, Z, N, N, N, N, N, N,
    /* B0 */ B, B, B, B, B, B, B, B, V, V, V, V, V, V, V, V,
    /* C0 */ M | B, M | B, W, N, M | X, M | X, M | B, M | Z, kEnter, N, W, N, N, B, N | X, N,
    /* D0 */ M, M, M, M, B | X, B | X, U, N, M, M, M, M, M, M, M, M,
    /* E0 */ B, B, B, B, B, B, B, B, Z | kBranch, Z | kBranch, kFar | X, B, N, N, N, N,
    /* F0 */ P, N, P, P, N, N, M | B | kGroup3, M | Z | kGroup3, N, N, N, N, N, N, M, M,
};

// The two-byte map, 0F xx. 38 and 3A are the three-byte maps.
inline constexpr uint16_t R = M | kRegOnly, J = Z | kBranch;
inline constexpr uint16_t kTwoByte[256] = {
    /* 00 */ M, M, M, M, U, N, N, N, N, N, U, N, U, M, N, M | B,
    /* 10 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* 20 */ R, R, R, R, U, U, U, U, M, M, M, M, M, M, M, M,
    /* 30 */ N, N, N, N, N, N, U, N, U, U, U, U, U, U, U, U,
    /* 40 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* 50 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* 60 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* 70 */ M | B, M | B, M | B, M | B, M, M, M, N, M, M, U, U, M, M, M, M,
    /* 80 */ J, J, J, J, J, J, J, J, J, J, J, J, J, J, J, J,
    /* 90 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* A0 */ N, N, N, M, M | B, M, U, U, N, N, N, M, M | B, M, M, M,
    /* B0 */ M, M, M, M, M, M, M, M, M, M, M | B, M, M, M, M, M,
    /* C0 */ M, M, M | B, M, M | B, M | B, M | B, M, N, N, N, N, N, N, N, N,
    /* D0 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* E0 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
    /* F0 */ M, M, M, M, M, M, M, M, M, M, M, M, M, M, M, M,
};

// VEX and EVEX: every opcode takes ModRM (but VZEROUPPER and VZEROALL);
// map 3 takes a byte, and so do a few of map 1 (shuffles, shifts by an
// immediate, compares, inserts and extracts).
inline uint16_t VexOpcode(unsigned map, uint8_t op, bool evex)
{
    switch (map) {
    case 1:
        if (op == 0x77 && !evex)
            return N;
        if ((op >= 0x70 && op <= 0x73) || op == 0xC2 || (op >= 0xC4 && op <= 0xC6))
            return M | B;
        return M;
    case 2: return M;
    case 3: return M | B;
    case 5:
    case 6: return evex ? M : U;
    default: return U;
    }
}

inline uint32_t ImmediateBytes(uint16_t f, bool mode64, bool opsize, bool adsize, bool rexW)
{
    switch (f & kImm) {
    case kIb: return 1;
    case kIw: return 2;
    case kIz: return opsize && !(mode64 && (f & kBranch)) ? 2 : 4;
    case kIv: return mode64 && rexW ? 8 : opsize ? 2 : 4;
    case kMoffs: return mode64 ? (adsize ? 4 : 8) : (adsize ? 2 : 4);
    case kEnter: return 3;
    case kFar: return opsize ? 4 : 6;
    default: return 0;
    }
}

}  // namespace x86

// Decodes the instruction at `p`, of which `avail` bytes are there; one that
// does not fit in them is not known. 32-bit mode, or 64-bit with `mode64`.
// Every instruction; DecodeX86 below takes the common ones faster.
inline void DecodeX86Slow(const uint8_t *p, uint32_t avail, bool mode64, X86Insn &out)
{
    using namespace x86;
    out = X86Insn{};
    const uint32_t n = avail < 15 ? avail : 15;
    uint32_t i = 0;
    bool opsize = false, adsize = false, rexW = false;
    uint8_t op;
    // Legacy prefixes in any number; a REX prefix counts only right before
    // the opcode.
    for (;;) {
        if (i >= n)
            return;
        op = p[i];
        if (mode64 && (op & 0xF0) == 0x40) {
            rexW = (op & 8) != 0;
            ++i;
            continue;
        }
        if (!(kOneByte[op] & kPrefix) || op == 0x0F)
            break;
        opsize |= op == 0x66;
        adsize |= op == 0x67;
        rexW = false;
        ++i;
    }
    ++i;
    uint16_t f;
    if (op == 0x0F) {
        if (i >= n)
            return;
        const uint8_t op2 = p[i++];
        if (op2 == 0x38 || op2 == 0x3A) {
            if (i >= n)
                return;
            ++i;
            f = op2 == 0x38 ? M : M | B;
        } else {
            f = kTwoByte[op2];
        }
    } else if ((op == 0xC4 || op == 0xC5 || op == 0x62) && (mode64 || (i < n && (p[i] & 0xC0) == 0xC0))) {
        // VEX (C4 three bytes, C5 two) and EVEX (62, four); in 32-bit mode
        // only where LES, LDS and BOUND would have a register operand.
        unsigned map;
        const uint32_t size = op == 0xC5 ? 1 : op == 0xC4 ? 2 : 3;
        if (i + size >= n)
            return;
        map = op == 0xC5 ? 1 : op == 0xC4 ? (p[i] & 0x1F) : (p[i] & 7);
        i += size;
        f = VexOpcode(map, p[i++], op == 0x62);
    } else {
        f = kOneByte[op];
        if (mode64 && (f & kNot64))
            return;
    }
    if (f & kUnknown)
        return;
    uint32_t imm = ImmediateBytes(f, mode64, opsize, adsize, rexW);
    uint32_t dispAt = 0, disp = 0;
    bool rip = false;
    if (f & kModRM) {
        if (i >= n)
            return;
        const uint8_t modrm = p[i++];
        const unsigned mod = modrm >> 6, reg = (modrm >> 3) & 7, rm = modrm & 7;
        if ((f & kGroup3) && reg >= 2)
            imm = 0;
        if ((f & kReg0) && reg != 0)
            return;
        if (mod != 3 && !(f & kRegOnly)) {
            if (adsize && !mode64) {
                // 16-bit addressing: no SIB.
                disp = mod == 1 ? 1 : (mod == 2 || (mod == 0 && rm == 6)) ? 2 : 0;
            } else {
                unsigned base = rm;
                if (rm == 4) {
                    if (i >= n)
                        return;
                    base = p[i++] & 7;
                }
                if (mod == 0 && base == 5) {
                    disp = 4;
                    rip = mode64 && rm == 5 && !adsize;
                } else {
                    disp = mod == 1 ? 1 : mod == 2 ? 4 : 0;
                }
            }
        }
        dispAt = i;
        i += disp;
    }
    i += imm;
    if (i > n)
        return;
    out.length = static_cast<uint8_t>(i);
    if ((f & kBranch) && imm == 4) {
        out.body = static_cast<uint8_t>(i - 4);
    } else if (rip) {
        out.body = static_cast<uint8_t>(dispAt);
        out.tail = static_cast<uint8_t>(imm);
        out.rip = true;
    }
}

namespace x86 {

// The instructions without prefixes (but REX), escapes or exceptions, whose
// length follows from their opcode and ModRM alone: per opcode, how many
// bytes of immediate (V: four, eight with REX.W), whether ModRM follows and
// whether it is a call's or jump's rel32; per ModRM byte, how many bytes
// follow it (S: a SIB byte, and four more when its base is 5 under mod 0).
constexpr uint8_t kFastModRM = 8, kFastBranch = 16, kFastV = 32, kSlow = 0xFF, kFastSib = 0x80;

struct FastTables {
    uint8_t one[2][256];
    uint8_t two[256];
    uint8_t modrm[256];
};

constexpr uint8_t FastEntry(uint16_t f)
{
    if (f & (kPrefix | kUnknown | kGroup3 | kReg0 | kRegOnly))
        return kSlow;
    uint8_t e = (f & kModRM) ? kFastModRM : 0;
    switch (f & kImm) {
    case kNone: break;
    case kIb: e |= 1; break;
    case kIw: e |= 2; break;
    case kIz: e |= 4; break;
    case kIv: e |= kFastV; break;
    default: return kSlow;
    }
    return (f & kBranch) ? e | kFastBranch : e;
}

constexpr FastTables MakeFastTables()
{
    FastTables t{};
    for (int op = 0; op < 256; ++op) {
        const uint16_t f = kOneByte[op];
        const bool escape = op == 0x0F || op == 0xC4 || op == 0xC5 || op == 0x62;
        t.one[0][op] = escape ? kSlow : FastEntry(f);
        t.one[1][op] = escape || (f & kNot64) || (op & 0xF0) == 0x40 ? kSlow : FastEntry(f);
        t.two[op] = op == 0x38 || op == 0x3A ? kSlow : FastEntry(kTwoByte[op]);
        const int mod = op >> 6, rm = op & 7;
        const int disp = mod == 1 ? 1 : mod == 2 ? 4 : mod == 0 && rm == 5 ? 4 : 0;
        t.modrm[op] = static_cast<uint8_t>(mod == 3 ? 0 : rm == 4 ? (kFastSib | (1 + disp)) : disp);
    }
    return t;
}

inline constexpr FastTables kFast = MakeFastTables();

}  // namespace x86

// DecodeX86Slow's result, the common instructions found by table alone.
inline void DecodeX86(const uint8_t *p, uint32_t avail, bool mode64, X86Insn &out)
{
    using namespace x86;
    if (avail >= 15) {
        uint32_t i = 0;
        bool rexW = false;
        if (mode64 && (p[0] & 0xF0) == 0x40) {
            rexW = (p[0] & 8) != 0;
            i = 1;
        }
        uint8_t t;
        if (p[i] == 0x0F) {
            t = kFast.two[p[i + 1]];
            i += 2;
        } else {
            t = kFast.one[mode64][p[i]];
            i += 1;
        }
        if (t != kSlow) {
            const uint32_t imm = (t & kFastV) ? (rexW ? 8 : 4) : (t & 7);
            uint32_t dispAt = 0;
            bool rip = false;
            if (t & kFastModRM) {
                const uint8_t modrm = p[i++];
                uint32_t extra = kFast.modrm[modrm];
                if (extra & kFastSib)
                    extra = (extra & 7) + (modrm < 0x40 && (p[i] & 7) == 5 ? 4 : 0);
                rip = mode64 && (modrm & 0xC7) == 0x05;
                dispAt = i;
                i += extra;
            }
            i += imm;
            out = X86Insn{};
            out.length = static_cast<uint8_t>(i);
            if (t & kFastBranch) {
                out.body = static_cast<uint8_t>(i - 4);
            } else if (rip) {
                out.body = static_cast<uint8_t>(dispAt);
                out.tail = static_cast<uint8_t>(imm);
                out.rip = true;
            }
            return;
        }
    }
    DecodeX86Slow(p, avail, mode64, out);
}
