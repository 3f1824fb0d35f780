// The instruction lengths: every kind of prefix, ModRM, SIB and displacement
// and immediate, in both modes, and where the relative bodies are.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "X86Length.h"

namespace {

// One instruction and what the decoder must say of it. Where there is a body, the length is body +
// 4 + tail: rip_store_imm32 has 2 bytes of opcode and ModRM, 4 of displacement and 4 of immediate,
// so body 2, tail 4, length 10.
struct Case {
    const char *name;
    bool mode64;
    std::vector<uint8_t> bytes;  // the instruction, then 16 bytes of padding
    unsigned length;             // 0: not known
    // Offset of the 4-byte relative field from the instruction's first byte, prefixes included; 0
    // when there is none. An opcode always comes before the field, so 0 is free to mean that.
    // Short jumps and 16-bit calls have no body, as their field is narrower.
    unsigned body = 0;
    // Bytes of immediate after the body. They matter because a relative target counts from the end
    // of the instruction, not from the end of the field.
    unsigned tail = 0;
    // True when the body is a RIP-relative displacement; calls and jumps have a body but leave
    // this false.
    bool rip = false;
};

// Built on the first call and shared by both tests: one takes each case as a parameter, the other
// walks the list. A new case is thus checked against its expected values and also for agreement
// between the two decoders.
const std::vector<Case> &Cases()
{
    // The 32-bit cases come first, then the 64-bit ones. Several pairs differ in one rule only.
    // Fourteen prefixes and a nop make 15 bytes, the longest instruction allowed; one more prefix
    // gives 0. In rex_before_prefix_ignored the REX is not right before the opcode, so it is lost
    // and 66 leaves a 2-byte immediate: 3 + 2 = 5. In rex_w_over_66 the REX comes last and wins: 3
    // + 8 = 11. A 66 before E8 shortens the displacement to 2 bytes in 32-bit mode but not in
    // 64-bit mode.
    static const std::vector<Case> cases = {
        {"nop", false, {0x90}, 1},
        {"mov_reg", false, {0x89, 0xE5}, 2},
        {"disp8", false, {0x8B, 0x45, 0x08}, 3},
        {"disp32", false, {0x8B, 0x85, 0, 1, 0, 0}, 6},
        {"sib", false, {0x8B, 0x04, 0x24}, 3},
        {"sib_disp8", false, {0x8B, 0x44, 0x24, 0x04}, 4},
        {"sib_no_base", false, {0x8B, 0x04, 0x25, 1, 2, 3, 4}, 7},
        {"sib_no_base_disp8", false, {0x8B, 0x44, 0x25, 0x08}, 4},
        {"absolute_32", false, {0x8B, 0x05, 1, 2, 3, 4}, 6},
        {"call", false, {0xE8, 1, 2, 3, 4}, 5, 1},
        {"jmp", false, {0xE9, 1, 2, 3, 4}, 5, 1},
        {"jcc", false, {0x0F, 0x84, 1, 2, 3, 4}, 6, 2},
        {"jcc_prefixed", false, {0x3E, 0x0F, 0x85, 1, 2, 3, 4}, 7, 3},
        {"call_16", false, {0x66, 0xE8, 1, 2}, 4},
        {"jcc_16", false, {0x66, 0x0F, 0x84, 1, 2}, 5},
        {"jmp_short", false, {0xEB, 0x05}, 2},
        {"mov_imm16", false, {0x66, 0xB8, 0x34, 0x12}, 4},
        {"mov_imm32", false, {0xB8, 1, 2, 3, 4}, 5},
        {"add_ax_imm16", false, {0x66, 0x05, 0x34, 0x12}, 4},
        {"add_eax_imm32", false, {0x05, 1, 2, 3, 4}, 5},
        {"group1_imm16", false, {0x66, 0x81, 0xC0, 0x34, 0x12}, 5},
        {"group1_imm32", false, {0x81, 0xC0, 1, 2, 3, 4}, 6},
        {"group1_imm8", false, {0x83, 0xC0, 0x01}, 3},
        {"imul_imm32", false, {0x69, 0xC0, 1, 2, 3, 4}, 6},
        {"imul_imm16", false, {0x66, 0x69, 0xC0, 1, 2}, 5},
        {"push_imm16", false, {0x66, 0x68, 1, 2}, 4},
        {"test_imm8", false, {0xF6, 0xC0, 0x01}, 3},
        {"not_byte", false, {0xF6, 0xD0}, 2},
        {"test_imm32", false, {0xF7, 0xC0, 1, 2, 3, 4}, 6},
        {"test_imm16", false, {0x66, 0xF7, 0xC0, 1, 2}, 5},
        {"test_reg1_imm32", false, {0xF7, 0xC8, 1, 2, 3, 4}, 6},
        {"neg", false, {0xF7, 0xD8}, 2},
        {"test_mem_imm32", false, {0xF7, 0x45, 0x08, 1, 2, 3, 4}, 7},
        {"test_mem_imm8", false, {0xF6, 0x45, 0x08, 0x01}, 4},
        {"idiv_mem", false, {0xF7, 0x7D, 0x08}, 3},
        {"ret_imm", false, {0xC2, 0x08, 0x00}, 3},
        {"enter", false, {0xC8, 0x10, 0x00, 0x00}, 4},
        {"moffs32", false, {0xA1, 1, 2, 3, 4}, 5},
        {"moffs16", false, {0x67, 0xA1, 1, 2}, 4},
        {"far_call", false, {0x9A, 1, 2, 3, 4, 5, 6}, 7},
        {"far_call_16", false, {0x66, 0x9A, 1, 2, 3, 4}, 6},
        {"nopl", false, {0x0F, 0x1F, 0x44, 0x00, 0x00}, 5},
        {"nopw_long", false, {0x66, 0x0F, 0x1F, 0x84, 0x00, 0, 0, 0, 0}, 9},
        {"movzx", false, {0x0F, 0xB6, 0xC0}, 3},
        {"bt_imm", false, {0x0F, 0xBA, 0xE0, 0x05}, 4},
        {"shld_imm", false, {0x0F, 0xA4, 0xC1, 0x05}, 4},
        {"map_0f38", false, {0x0F, 0x38, 0x00, 0xC1}, 4},
        {"map_0f38_66", false, {0x66, 0x0F, 0x38, 0x00, 0xC1}, 5},
        {"map_0f38_disp32", false, {0x66, 0x0F, 0x38, 0x00, 0x80, 1, 2, 3, 4}, 9},
        {"map_0f3a", false, {0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 5},
        {"map_0f3a_66", false, {0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 6},
        {"mov_cr_register_only", false, {0x0F, 0x20, 0x05}, 3},
        {"addr16_disp8", false, {0x67, 0x8B, 0x46, 0x10}, 4},
        {"addr16_direct", false, {0x67, 0x8B, 0x06, 0x34, 0x12}, 5},
        {"addr16_disp16", false, {0x67, 0x8B, 0x86, 0x34, 0x12}, 5},
        {"addr16_no_sib", false, {0x67, 0x8B, 0x04}, 3},
        {"rep_movsb", false, {0xF3, 0xA4}, 2},
        {"lock_cmpxchg", false, {0xF0, 0x0F, 0xB1, 0x0A}, 4},
        {"segment_jmp_mem", false, {0x2E, 0xFF, 0x25, 1, 2, 3, 4}, 7},
        {"x87", false, {0xD9, 0x45, 0x08}, 3},
        {"inc_32", false, {0x40}, 1},
        {"vzeroupper_32", false, {0xC5, 0xF8, 0x77}, 3},
        {"vex2_32", false, {0xC5, 0xF9, 0x6F, 0x45, 0x08}, 5},
        {"vex3_map3_32", false, {0xC4, 0xE3, 0x71, 0x0F, 0xC1, 0x08}, 6},
        {"les_32", false, {0xC4, 0x06}, 2},
        {"bound_32", false, {0x62, 0x02}, 2},
        {"ud2", false, {0x0F, 0x0B}, 2},
        {"pop_mem", false, {0x8F, 0x00}, 2},
        {"pop_reg1_unknown", false, {0x8F, 0xC8}, 0},
        {"amd_3dnow", false, {0x0F, 0x0F, 0xC1, 0xB4}, 4},
        {"salc_unknown", false, {0xD6}, 0},
        {"0f04_unknown", false, {0x0F, 0x04}, 0},
        {"fourteen_prefixes", false, {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90}, 15},
        {"fifteen_prefixes", false,
            {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x90}, 0},

        {"rex_w_mov", true, {0x48, 0x89, 0xE5}, 3},
        {"rip_load", true, {0x48, 0x8B, 0x05, 1, 2, 3, 4}, 7, 3, 0, true},
        {"rip_load_no_rex", true, {0x8B, 0x05, 1, 2, 3, 4}, 6, 2, 0, true},
        {"rip_lea", true, {0x48, 0x8D, 0x0D, 1, 2, 3, 4}, 7, 3, 0, true},
        {"rip_store_imm32", true, {0xC7, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}, 10, 2, 4, true},
        {"rip_store_imm16", true, {0x66, 0xC7, 0x05, 1, 2, 3, 4, 5, 6}, 9, 3, 2, true},
        {"rip_store_imm8", true, {0xC6, 0x05, 1, 2, 3, 4, 5}, 7, 2, 1, true},
        {"rip_test_imm32", true, {0x48, 0xF7, 0x05, 1, 2, 3, 4, 5, 6, 7, 8}, 11, 3, 4, true},
        {"rip_test_imm8", true, {0xF6, 0x05, 1, 2, 3, 4, 5}, 7, 2, 1, true},
        {"rip_neg", true, {0xF7, 0x1D, 1, 2, 3, 4}, 6, 2, 0, true},
        {"rip_cmp_imm8", true, {0x48, 0x83, 0x3D, 1, 2, 3, 4, 0}, 8, 3, 1, true},
        {"rip_call_mem", true, {0xFF, 0x15, 1, 2, 3, 4}, 6, 2, 0, true},
        {"rip_pop", true, {0x8F, 0x05, 1, 2, 3, 4}, 6, 2, 0, true},
        {"rip_x87", true, {0xD9, 0x05, 1, 2, 3, 4}, 6, 2, 0, true},
        {"rip_map_0f3a", true, {0x66, 0x0F, 0x3A, 0x0F, 0x05, 1, 2, 3, 4, 8}, 10, 5, 1, true},
        {"rip_vex2", true, {0xC5, 0xFA, 0x6F, 0x05, 1, 2, 3, 4}, 8, 4, 0, true},
        {"rip_vex3_imm", true, {0xC4, 0xE3, 0x71, 0x0F, 0x05, 1, 2, 3, 4, 8}, 10, 5, 1, true},
        {"rip_evex", true, {0x62, 0xF1, 0x7C, 0x48, 0x28, 0x05, 1, 2, 3, 4}, 10, 6, 0, true},
        {"evex_map3_imm", true, {0x62, 0xF3, 0xFD, 0x48, 0x00, 0xC1, 0x01}, 7},
        {"vex_unknown_map", true, {0xC4, 0xE4, 0x71, 0x0F, 0xC1}, 0},
        {"addr32_not_rip", true, {0x67, 0x8B, 0x05, 1, 2, 3, 4}, 7},
        {"sib_absolute_not_rip", true, {0x48, 0x8B, 0x04, 0x25, 1, 2, 3, 4}, 8},
        {"mov_cr_not_rip", true, {0x0F, 0x20, 0x05}, 3},
        {"sib_rsp", true, {0x4C, 0x8B, 0x6C, 0x24, 0x08}, 5},
        {"mov_imm32_sign_extended", true, {0x48, 0xC7, 0xC0, 1, 2, 3, 4}, 7},
        {"mov_imm64", true, {0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
        {"mov_imm32_rex_b", true, {0x41, 0xB8, 1, 2, 3, 4}, 6},
        {"mov_imm16_64", true, {0x66, 0xB8, 1, 2}, 4},
        {"rex_w_over_66", true, {0x66, 0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 11},
        {"rex_before_prefix_ignored", true, {0x48, 0x66, 0xB8, 1, 2}, 5},
        {"add_rax_imm32", true, {0x48, 0x05, 1, 2, 3, 4}, 6},
        {"moffs64", true, {0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 9},
        {"moffs64_rex", true, {0x48, 0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 10},
        {"moffs32_64", true, {0x67, 0xA1, 1, 2, 3, 4}, 6},
        {"call_64", true, {0xE8, 1, 2, 3, 4}, 5, 1},
        {"call_66_64", true, {0x66, 0xE8, 1, 2, 3, 4}, 6, 2},
        {"jcc_64", true, {0x0F, 0x85, 1, 2, 3, 4}, 6, 2},
        {"rex_nop", true, {0x40, 0x90}, 2},
        {"push_es_64", true, {0x06}, 0},
        {"far_call_64", true, {0x9A, 1, 2, 3, 4, 5, 6}, 0},
        {"xgetbv", true, {0x0F, 0x01, 0xD0}, 3},
        {"mfence", true, {0x0F, 0xAE, 0xF0}, 3},
        {"syscall", true, {0x0F, 0x05}, 2},
    };
    return cases;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case;
// without it a failure would show the struct's raw bytes.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.name;
}

class Lengths : public testing::TestWithParam<Case> {};

// Decodes each case twice: with bytes to spare, where all four fields must match, then with its
// last byte missing, where the decoder must refuse it.
TEST_P(Lengths, AsTheProcessorReadsThem)
{
    const Case &c = GetParam();
    std::vector<uint8_t> bytes = c.bytes;
    // Pads a copy, so the shared case keeps its exact bytes. With more bytes on offer than the
    // instruction needs, the decoder has to find the end by itself, and one that reads too far
    // gives a wrong length.
    bytes.resize(bytes.size() + 16, 0xCC);
    X86Insn insn;
    DecodeX86(bytes.data(), static_cast<uint32_t>(bytes.size()), c.mode64, insn);
    EXPECT_EQ(insn.length, c.length);
    EXPECT_EQ(insn.body, c.body);
    EXPECT_EQ(insn.tail, c.tail);
    EXPECT_EQ(insn.rip, c.rip);
    // Unknown instructions have no shorter form to try, and 0 - 1 would wrap to a huge size. For a
    // one-byte case such as nop, the cut leaves a size of 0.
    if (c.length != 0) {
        // Cut one byte short, it is not an instruction.
        DecodeX86(bytes.data(), c.length - 1, c.mode64, insn);
        // The same insn is used again, so this also needs the failed decode to overwrite the
        // length left by the first one.
        EXPECT_EQ(insn.length, 0u);
    }
}

// Each case becomes a test of its own, such as X86/Lengths.AsTheProcessorReadsThem/nop. GoogleTest
// wants these names unique and made of letters, digits and underscores, which binds the name of
// every case.
INSTANTIATE_TEST_SUITE_P(X86, Lengths, testing::ValuesIn(Cases()),
    [](const testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The table of the common instructions gives what the whole decoder gives:
// on instructions of every shape above, and on noise, in both modes.
TEST(X86, TheCommonInstructionsTableAgreesWithTheWholeDecoder)
{
    // A fixed seed gives the same bytes on every run, so the trial number in a failure is enough
    // to reproduce it.
    std::mt19937 random(3);
    std::vector<uint8_t> bytes(32);
    // Runs both decoders on the current contents of bytes and compares every field the cases
    // describe. Both get 15 bytes, the longest an instruction can be. It shows agreement only: an
    // error common to both passes here and is left to the expected values above.
    auto same = [&](bool mode64) {
        X86Insn fast, slow;
        DecodeX86(bytes.data(), 15, mode64, fast);
        DecodeX86Slow(bytes.data(), 15, mode64, slow);
        return fast.length == slow.length && fast.body == slow.body && fast.tail == slow.tail && fast.rip == slow.rip;
    };
    for (const Case &c : Cases()) {
        // Clears what a longer case before this one left behind, so that each case is followed by
        // the same filler.
        std::fill(bytes.begin(), bytes.end(), 0xCC);
        std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin());
        EXPECT_TRUE(same(c.mode64)) << c.name;
    }
    int differ = 0;
    // Stops soon after ten differences, so a broken table does not flood the output. The count is
    // checked between trials and one trial can add two, so it may end at 11.
    for (int trial = 0; trial < 200000 && differ < 10; ++trial) {
        for (uint8_t &b : bytes)
            b = static_cast<uint8_t>(random());
        // Often a REX prefix or an escape first, as in real code.
        if (trial % 3 == 0)
            bytes[0] = static_cast<uint8_t>(0x40 | (random() & 15));
        // A trial divisible by both 3 and 5 has its REX at byte 0, so the escape goes to byte 1:
        // trial 15 starts with 4x 0F, trial 5 with 0F, and trial 3 with 4x alone.
        if (trial % 5 == 0)
            bytes[trial % 3 == 0 ? 1 : 0] = 0x0F;
        // The same bytes serve both modes: 40 to 4F are prefixes in 64-bit code but whole inc and
        // dec instructions in 32-bit code.
        for (bool mode64 : {false, true})
            if (!same(mode64)) {
                ++differ;
                ADD_FAILURE() << "trial " << trial << (mode64 ? " 64-bit" : " 32-bit");
            }
    }
}

}  // namespace
