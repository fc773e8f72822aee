// Interrupt notification and diagnostic requests: the order of the checks, the
// request formats and the short-reply paths.
#include "LibraryFixture.h"

namespace ktmox::lib::test {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::Eq;

// Exercises the calls that register windows and callbacks and fetch driver information, from
// argument checks to the handling of replies. Failing checks must leave Sent() empty; calls that
// pass are matched by position against the recorded requests, field by field. Without a scripted
// reply the in-process driver answers by itself, and Answer() replaces that with a chosen block
// for one control code. Start values in the out-parameters show whether a call wrote to them.
constexpr KtMoxWindowHandle kWindow = 0x00C0FFEE;
constexpr int kInvalidFunction = 1;

TEST_F(LibraryTest, ChecksRunInOrderAndSendNothingWhenTheyFail) {
    Open({0});
    uint32_t w = 0;
    uint16_t h = 0;
    uint8_t block[256];
    // Cases with two bad arguments fix the order of the checks: window 0 with index 7 reports the
    // window, and irq 16 with index 4 reports the irq. The irq limits are probed on both sides: 2
    // and 16 are refused, 15 passes, and 3 gets as far as the index check. The calls expected to
    // give KTMOX_OK send nothing either.
    const std::vector<CallCase> cases = {
        {"SetWndMsgEx null window, index 7", [] { return SetWndMsgEx(7, 0, 1); }, KTMOX_BAD_ARGUMENT},
        {"SetWndMsgEx window -1", [] { return SetWndMsgEx(0, static_cast<KtMoxWindowHandle>(-1), 1); },
         KTMOX_BAD_ARGUMENT},
        {"SetWndMsgEx index 4", [] { return SetWndMsgEx(4, kWindow, 1); }, KTMOX_BAD_INDEX},
        {"SetWndMsgEx index -1", [] { return SetWndMsgEx(-1, kWindow, 1); }, KTMOX_BAD_INDEX},
        {"SetWndMsg null window", [] { return SetWndMsg(0, 1); }, KTMOX_BAD_ARGUMENT},
        {"EnableIntMsgEx index 4", [] { return EnableIntMsgEx(4, 1); }, KTMOX_BAD_INDEX},
        {"EnableIntMsgEx index -1", [] { return EnableIntMsgEx(-1, 1); }, KTMOX_BAD_INDEX},
        {"GetVxdExtraInfoEx index 4", [&] { return GetVxdExtraInfoEx(4, &w, &w, &w, &w, &w, &h); }, KTMOX_BAD_INDEX},
        {"GetVxdDebugInfoEx index -1", [&] { return GetVxdDebugInfoEx(-1, block, 256); }, KTMOX_BAD_INDEX},
        {"VxdPostMessageEx index 4", [] { return VxdPostMessageEx(4); }, KTMOX_BAD_INDEX},
        {"GetIntInfoEx index 3", [] { return GetIntInfoEx(3, 0, 0); }, KTMOX_OK},
        {"GetIntInfoEx index 4", [] { return GetIntInfoEx(4, 0, 0); }, KTMOX_BAD_INDEX},
        {"SetIrqNoEx irq 2", [] { return SetIrqNoEx(0, 2); }, KTMOX_BAD_ARGUMENT},
        {"SetIrqNoEx irq 16", [] { return SetIrqNoEx(0, 16); }, KTMOX_BAD_ARGUMENT},
        {"SetIrqNoEx irq 16 index 4", [] { return SetIrqNoEx(4, 16); }, KTMOX_BAD_ARGUMENT},
        {"SetIrqNoEx irq 15 index 3", [] { return SetIrqNoEx(3, 15); }, KTMOX_OK},
        {"SetIrqNoEx irq 3 index 4", [] { return SetIrqNoEx(4, 3); }, KTMOX_BAD_INDEX},
        {"SetIrqNo", [] { return SetIrqNo(99); }, KTMOX_OK},
        {"GetIntInfo", [] { return GetIntInfo(1, 2); }, KTMOX_OK},
        {"TestVxdCallBack", [] { return TestVxdCallBack(1, 2); }, KTMOX_OK},
    };
    for (const CallCase& c : cases) {
        EXPECT_EQ(c.run(), c.expected) << c.call;
    }
    EXPECT_TRUE(Sent().empty());
}

// The driver serves none of these requests: each answers invalid function once sent.
TEST_F(LibraryTest, RequestsCarryTheirArguments) {
    Open({0});
    // Zeroed so that the check after the calls proves a failed request leaves the buffer alone.
    uint8_t block[256] = {};
    EXPECT_EQ(SetWndMsgEx(1, kWindow, 0xC123), kInvalidFunction);
    EXPECT_EQ(EnableIntMsgEx(2, 7), kInvalidFunction);
    EXPECT_EQ(VxdPostMessageEx(3), kInvalidFunction);
    EXPECT_EQ(GetVxdDebugInfoEx(1, block, sizeof(block)), kInvalidFunction);
    EXPECT_EQ(SetVxdCallBackEx(1, nullptr, 3, 4, 5, 6, 7), kInvalidFunction);
    EXPECT_EQ(SetWndMsg(kWindow, 5), kInvalidFunction);
    EXPECT_EQ(EnableIntMsg(-9), kInvalidFunction);
    EXPECT_EQ(VxdPostMessage(), kInvalidFunction);
    EXPECT_THAT(block, Each(Eq(0)));

    // The requests are in call order, so sent[0] to sent[4] belong to the indexed calls and
    // sent[5] to sent[7] to the forms without an index.
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[0].code, CTL_SET_WND_MSG);
    EXPECT_EQ(sent[0].input.size(), 12u);
    EXPECT_EQ(sent[0].InputWord(0), 1u);
    EXPECT_EQ(sent[0].InputWord(4), kWindow);
    EXPECT_EQ(sent[0].InputWord(8), 0xC123u);
    EXPECT_EQ(sent[0].outputLength, 0u);
    EXPECT_EQ(sent[1].code, CTL_ENABLE_INT_MSG);
    EXPECT_EQ(sent[1].input.size(), 8u);
    EXPECT_EQ(sent[1].InputWord(4), 7u) << "sent unchanged, not reduced to 0/1";
    EXPECT_EQ(sent[2].code, CTL_POST_MESSAGE);
    EXPECT_EQ(sent[2].InputWord(0), 3u);
    EXPECT_EQ(sent[3].code, CTL_GET_DEBUG_INFO);
    EXPECT_EQ(sent[3].outputLength, 256u);
    EXPECT_EQ(sent[4].code, CTL_SET_CALLBACK);
    // Five words of 4 bytes: index, callback, 3, 4 and 5. The last two arguments, 6 and 7, are not
    // part of the input; the 8 bytes of output room hold two reply words.
    EXPECT_EQ(sent[4].input.size(), 20u);
    EXPECT_EQ(sent[4].outputLength, 8u);
    EXPECT_EQ(sent[4].InputWord(16), 5u);
    // The forms without an index address board 0.
    EXPECT_EQ(sent[5].InputWord(0), 0u);
    // The negative argument travels as its 32-bit two's complement, 0xFFFFFFF7.
    EXPECT_EQ(sent[6].InputWord(4), static_cast<uint32_t>(-9));
    EXPECT_EQ(sent[7].InputWord(0), 0u);
}

TEST_F(LibraryTest, GetVxdExtraInfoExWritesNothingOnTheDriversShortReply) {
    Open({0});
    uint32_t w[5] = {1, 2, 3, 4, 5};
    uint16_t h = 6;
    // The request offers room for 28 bytes and the driver fills only kIrqInfoReplySize of them.
    // The call then returns 24 and writes none of the six outputs, not even those the short reply
    // would cover.
    EXPECT_EQ(GetVxdExtraInfoEx(0, &w[0], &w[1], &w[2], &w[3], &w[4], &h), 24);
    EXPECT_THAT(w, ElementsAre(1, 2, 3, 4, 5));
    EXPECT_EQ(h, 6);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].code, CTL_GET_IRQ_INFO);
    EXPECT_EQ(sent[0].outputLength, 28u);
    EXPECT_EQ(sent[0].information, kIrqInfoReplySize);

    EXPECT_EQ(GetVxdExtraInfoEx(1, &w[0], nullptr, nullptr, nullptr, nullptr, &h),
              static_cast<int>(STATUS_BASE_NOT_PRESENT)) << "board absent: the driver's own status";
    EXPECT_EQ(w[0], 1u);
}

TEST_F(LibraryTest, GetVxdExtraInfoExWithAFullReply) {
    Open({0});
    std::vector<uint8_t> reply(28, 0);
    for (uint32_t i = 0; i < 5; ++i) {
        proto::PutU32(reply.data() + 4 * i, 0x100 + i);
    }
    // The 16-bit field follows the five words at offset 20, low byte first, giving 0x1234. The
    // 0xFF at offset 22 would show up if more than two bytes were read.
    reply[20] = 0x34;
    reply[21] = 0x12;
    reply[22] = 0xFF;
    Answer(CTL_GET_IRQ_INFO, reply);
    uint32_t w0 = 0, w2 = 0, w4 = 0;
    uint16_t h = 0;
    // Null outputs are skipped one by one, and the others still get the word of their own
    // position.
    EXPECT_EQ(GetVxdExtraInfoEx(0, &w0, nullptr, &w2, nullptr, &w4, &h), 0);
    EXPECT_EQ(w0, 0x100u);
    EXPECT_EQ(w2, 0x102u);
    EXPECT_EQ(w4, 0x104u);
    EXPECT_EQ(h, 0x1234);
    EXPECT_EQ(GetVxdExtraInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(LibraryTest, SetVxdCallBackEx2ResolvesAJumpStub) {
    Open({0});
    Answer(CTL_SET_CALLBACK, {1, 0, 0, 0, 2, 0, 0, 0});
    // 0xE9 is the x86 near jump, whose signed 32-bit displacement counts from the end of the
    // 5-byte instruction. This stub jumps 0x100 ahead, so the address sent is stub + 5 + 0x100, or
    // stub + 0x105. With displacement -10 the result is back + 5 - 10. Code that starts with
    // another byte is sent by its own address.
    alignas(8) uint8_t stub[8] = {0xE9, 0x00, 0x01, 0x00, 0x00, 0x90, 0x90, 0x90};
    alignas(8) uint8_t plain[8] = {0x55, 0x48, 0x89, 0xE5, 0, 0, 0, 0};
    alignas(8) uint8_t back[8] = {0xE9, 0xF6, 0xFF, 0xFF, 0xFF, 0, 0, 0};  // displacement -10
    uint32_t out1 = 0, out2 = 0;
    EXPECT_EQ(SetVxdCallBackEx2(1, stub, 3, 4, 5, &out1, &out2), 0);
    EXPECT_EQ(out1, 1u);
    EXPECT_EQ(out2, 2u);
    EXPECT_EQ(SetVxdCallBackEx2(1, plain, 3, 4, 5, nullptr, nullptr), 0);
    EXPECT_EQ(SetVxdCallBackEx2(1, back, 3, 4, 5, nullptr, &out2), 0);
    // A null callback is sent as 0, without an attempt to read an instruction from it.
    EXPECT_EQ(SetVxdCallBackEx2(1, nullptr, 3, 4, 5, nullptr, nullptr), 0);
    const auto sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    // The request has only 32 bits for the address, so the expected values are cut the same way
    // and the sums wrap modulo 2^32.
    const auto low32 = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
    EXPECT_EQ(sent[0].InputWord(4), low32(stub) + 0x105);
    EXPECT_EQ(sent[0].InputWord(0), 1u);
    EXPECT_EQ(sent[0].InputWord(8), 3u);
    EXPECT_EQ(sent[0].InputWord(12), 4u);
    EXPECT_EQ(sent[1].InputWord(4), low32(plain));
    EXPECT_EQ(sent[2].InputWord(4), low32(back) + 5 - 10);
    EXPECT_EQ(sent[3].InputWord(4), 0u);
}

TEST_F(LibraryTest, SetVxdCallBackEx2ShortReply) {
    Open({0});
    Answer(CTL_SET_CALLBACK, {1, 0, 0, 0});
    uint32_t out1 = 9, out2 = 9;
    // The reply holds the first word in full, but the length is checked before anything is stored,
    // so neither output changes.
    EXPECT_EQ(SetVxdCallBackEx2(1, nullptr, 3, 4, 5, &out1, &out2), KTMOX_SHORT_CALLBACK_REPLY);
    EXPECT_EQ(out1, 9u);
    EXPECT_EQ(out2, 9u);
}

TEST_F(LibraryTest, GetVxdDebugInfoExCopiesExactlyTheBlock) {
    Open({0});
    Answer(CTL_GET_DEBUG_INFO, std::vector<uint8_t>(256, 0x5C));
    std::vector<uint8_t> dst(4096, 0x11);
    // A buffer one byte short of the 256-byte block still gives success, but nothing is copied. A
    // larger one gets 256 bytes and keeps the rest of its content.
    EXPECT_EQ(GetVxdDebugInfoEx(0, dst.data(), 255), 0);
    EXPECT_THAT(dst, Each(Eq(0x11)));
    EXPECT_EQ(GetVxdDebugInfoEx(0, nullptr, 4096), 0);
    EXPECT_EQ(GetVxdDebugInfoEx(0, dst.data(), 4096), 0);
    EXPECT_TRUE(std::all_of(dst.begin(), dst.begin() + 256, [](uint8_t b) { return b == 0x5C; }));
    EXPECT_TRUE(std::all_of(dst.begin() + 256, dst.end(), [](uint8_t b) { return b == 0x11; }));

    unsigned long debug[64] = {};
    // The size is in bytes, not array elements, and the same 256-byte minimum applies.
    EXPECT_EQ(GetIntDebugInfo(debug, 255), 0);
    EXPECT_EQ(debug[0], 0u);
    EXPECT_EQ(GetIntDebugInfo(debug, sizeof(debug)), 0);
    EXPECT_EQ(debug[0], 0x5C5C5C5C5C5C5C5Cul & ~0ul);
    const auto sent = Sent();
    // All five calls sent their request, including those with a short or null buffer: the size
    // decides only about copying.
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[4].InputWord(0), 0u);
}

}  // namespace
}  // namespace ktmox::lib::test
