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

// Decodes the instruction at `p`, of which `avail` bytes are there; one that
// does not fit in them is not known. 32-bit mode, or 64-bit with `mode64`.
void DecodeX86(const uint8_t *p, uint32_t avail, bool mode64, X86Insn &out);
