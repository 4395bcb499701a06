/*
 * Exercises the RePlugin primitives on pattern objects, eight-slot arrays that hold the pattern,
 * its flags and what the primitives store back. A test builds such an object, compiles it and then
 * matches, taking the number of offset pairs from the answer and the offsets themselves from slot
 * 7. Compiling leaves bytes in slot 2 and either nil or bytes in slot 3, and matching starts from
 * these, so several tests replace, wipe or damage them between the two calls.
 */
#include <string>

#include "tests/support/primitive_test.h"
#include "vm/memory/allocation.h"

namespace jexlet {
namespace {

class Re : public PrimitiveTest {
 protected:
  Re() : PrimitiveTest{"RePlugin"} {}

  static Oop small(std::int32_t value) { return integerObjectOf(value); }
  static Oop slot(Oop object, std::uint32_t index) { return fetchPointerofObject(index, object); }

  // A pattern object as the image makes one, with a zero byte after the pattern.
  static Oop pattern(const std::string& text, std::int32_t flags = 0) {
    // Slot 0 is the pattern, 1 the compile flags, 2 the compiled bytes, 3 the study block or nil,
    // 4 and 5 the error text and its offset, 6 the match flags and 7 the offset words. Slots 2 to
    // 5 are left for the compile primitive to fill.
    const Oop object = newInstance(classArray(), 8);
    storePointerofObjectwithValue(0, object, newString(std::string{text} + '\0'));
    storePointerofObjectwithValue(1, object, small(flags));
    storePointerofObjectwithValue(6, object, small(0));
    // All bits set reads back as -1 through offsets(), so a word that no match wrote cannot pass
    // for a real offset.
    storePointerofObjectwithValue(7, object, newWords(std::vector<std::uint32_t>(30, 0xFFFFFFFF)));
    return object;
  }
  // Offsets come in start and end pairs, the whole match first and then each group. The count must
  // not exceed the 30 words in slot 7, or the end iterator would run past the vector.
  static std::vector<std::int32_t> offsets(Oop object, std::size_t count) {
    const std::vector<std::int32_t> all = contentsOf<std::int32_t>(slot(object, 7));
    return {all.begin(), all.begin() + count};
  }
};

TEST_F(Re, CompilesIntoTheObjectAndMatchesFromIt) {
  const Oop re = pattern("(a|b)+c");
  EXPECT_EQ(answerOf("primPCRECompile", re), nilObject());
  EXPECT_TRUE(isBytes(slot(re, 2)));
  EXPECT_TRUE(slot(re, 3) == nilObject() || isBytes(slot(re, 3)));
  EXPECT_EQ(answerOf("primPCRENumSubPatterns", re), small(1));
  EXPECT_EQ(answerOf("primPCREExec", re, {newString("xxabac")}), small(2));
  // The match "abac" spans bytes 2 to 6; the group keeps its last repetition only, the "a" at 4 to
  // 5.
  EXPECT_EQ(offsets(re, 4), (std::vector<std::int32_t>{2, 6, 4, 5}));
  // Positions are 1-based and inclusive, so 4 to 6 selects "bac". The offsets count from the start
  // of that range, hence 0 and 3.
  EXPECT_EQ(answerOf("primPCREExecfromto", re, {newString("xxabac"), small(4), small(6)}), small(2));
  EXPECT_EQ(offsets(re, 2), (std::vector<std::int32_t>{0, 3}));
  // An end just before the start is an empty range, which answers no match; a start of 0 or an end
  // past the 6 bytes makes the primitive fail.
  EXPECT_EQ(answerOf("primPCREExecfromto", re, {newString("xxabac"), small(4), small(3)}), small(-1));
  EXPECT_TRUE(fails("primPCREExecfromto", re, {newString("xxabac"), small(0), small(3)}));
  EXPECT_TRUE(fails("primPCREExecfromto", re, {newString("xxabac"), small(1), small(7)}));
  EXPECT_EQ(answerOf("primPCREExec", re, {newString("xxabx")}), small(-1));
}

TEST_F(Re, MatchesWithCopiesThatMovedAndOriginalsWiped) {
  const Oop re = pattern("[0-9]+x", 1);  // caseless, and studied all the same
  ASSERT_EQ(answerOf("primPCRECompile", re), nilObject());
  for (const std::uint32_t index : {2u, 3u}) {
    const Oop original = slot(re, index);
    if (original == nilObject()) continue;
    storePointerofObjectwithValue(index, re, clone(original));
    // Overwriting the original means that a match still reading through an address kept from
    // compilation would meet garbage instead of the pattern.
    std::fill_n(firstFixedField<std::uint8_t>(original), numBytesOf(original), 0xA5);
  }
  EXPECT_EQ(answerOf("primPCREExec", re, {newString("ab12X")}), small(1));
  EXPECT_EQ(offsets(re, 2), (std::vector<std::int32_t>{2, 5}));
}

TEST_F(Re, ReportsCompileErrorsAndKeepsTheOldPattern) {
  const Oop re = pattern("ab");
  ASSERT_EQ(answerOf("primPCRECompile", re), nilObject());
  const Oop compiled = slot(re, 2), study = slot(re, 3);
  storePointerofObjectwithValue(0, re, newString(std::string{"(ab"} + '\0'));
  const Oop error = answerOf("primPCRECompile", re);
  ASSERT_TRUE(isBytes(error));
  EXPECT_NE(textOf(error).find(')'), std::string::npos) << textOf(error);
  EXPECT_EQ(slot(re, 4), error);
  // The closing parenthesis is missed at the end of "(ab", which is offset 3.
  EXPECT_EQ(slot(re, 5), small(3));
  EXPECT_EQ(slot(re, 2), compiled);
  EXPECT_EQ(slot(re, 3), study);
}

TEST_F(Re, CompilesPatternsWithoutAZeroAndFromOlderCopies) {
  const Oop re = pattern("q+");
  storePointerofObjectwithValue(0, re, newString("q+"));  // no zero byte at the end
  ASSERT_EQ(answerOf("primPCRECompile", re), nilObject());
  EXPECT_EQ(answerOf("primPCREExec", re, {newString("aqqq")}), small(1));
  // A copy without our mark, as an older release of the library left it, is not trusted.
  storePointerofObjectwithValue(2, re, newBytes(std::vector<std::uint8_t>(60, 0x41)));
  EXPECT_EQ(answerOf("primPCREExec", re, {newString("aqqq")}), small(1));
  EXPECT_EQ(offsets(re, 2), (std::vector<std::int32_t>{1, 4}));
  EXPECT_EQ(answerOf("primPCRENumSubPatterns", re), small(0));
  // A small integer is not a byte object, so here the primitive fails instead of compiling again.
  storePointerofObjectwithValue(2, re, small(3));
  EXPECT_TRUE(fails("primPCRENumSubPatterns", re));
}

// The library trusts every byte of the compiled pattern and its study block, which the image may
// change. A copy changed anywhere, or put together from two compilations, is never run: the match
// compiles the pattern afresh and answers what the sound copies answer.
TEST_F(Re, NeverRunsACompiledPatternThatTheImageChanged) {
  const Oop subject = newString("xx12abcdabcd9");
  const Oop re = pattern("([a-d]+)+9|[0-9]{2}z");
  ASSERT_EQ(answerOf("primPCRECompile", re), nilObject());
  // The sound copies give the reference: "abcdabcd9" matches from 4, and the group is the second
  // pair.
  const Oop expected = answerOf("primPCREExec", re, {subject});
  const std::vector<std::int32_t> expectedOffsets = offsets(re, 4);
  ASSERT_EQ(expected, small(2));
  const Oop other = pattern("x");
  ASSERT_EQ(answerOf("primPCRECompile", other), nilObject());
  for (const std::uint32_t index : {2u, 3u}) {
    const Oop original = slot(re, index);
    if (original == nilObject()) continue;
    for (std::uint32_t at = 0; at < numBytesOf(original); ++at) {
      // The three masks flip the lowest bit, the highest bit and the whole byte.
      for (const std::uint8_t flip : {0x01, 0x80, 0xFF}) {
        SCOPED_TRACE(testing::Message() << "slot " << index << " byte " << at << " ^ " << int(flip));
        const Oop damaged = clone(original);
        firstFixedField<std::uint8_t>(damaged)[at] ^= flip;
        storePointerofObjectwithValue(index, re, damaged);
        EXPECT_EQ(answerOf("primPCREExec", re, {subject}), expected);
        EXPECT_EQ(offsets(re, 4), expectedOffsets);
        EXPECT_EQ(answerOf("primPCRENumSubPatterns", re), small(1));
      }
    }
    // Puts the sound copy back, so that only one slot is damaged at a time.
    storePointerofObjectwithValue(index, re, original);
  }
  // Each half is intact on its own here, but the two come from different compilations.
  storePointerofObjectwithValue(3, re, slot(other, 3));
  EXPECT_EQ(answerOf("primPCREExec", re, {subject}), expected);
}

// With the UTF-8 option a character is one of the subject's sequences, not a byte.
TEST_F(Re, MatchesUtf8Characters) {
  constexpr std::int32_t utf8 = 0x800;
  const Oop re = pattern("^(\xC3\xA9.)+$", utf8);
  ASSERT_EQ(answerOf("primPCRECompile", re), nilObject());
  // The literal is split because "a" is a hex digit and would otherwise extend the escape before
  // it.
  EXPECT_EQ(answerOf("primPCREExec", re,
                     {newString("\xC3\xA9\xE2\x82\xAC\xC3\xA9"
                                "a")}),
            small(2));
  // Offsets stay in bytes: the characters take 2, 3, 2 and 1 bytes, so the second repetition of
  // the group runs from 5 to 8.
  EXPECT_EQ(offsets(re, 4), (std::vector<std::int32_t>{0, 8, 5, 8}));
  EXPECT_LT(integerValueOf(answerOf("primPCREExec", re, {newString("\xC3\xA9\xE2\x82")})), 0);
}

// A malformed UTF-8 pattern or subject is refused even when the stored flags ask the library not
// to check it, which would let it step outside the subject's bytes.
TEST_F(Re, MalformedUtf8IsRefusedWhateverTheFlagsSay) {
  constexpr std::int32_t utf8 = 0x800, noCheck = 0x2000, badUtf8 = -10;
  // The two bytes begin a four-byte sequence that the parenthesis cuts short.
  const Oop malformed = pattern("\xF0\x9F(.)", utf8 | noCheck);
  EXPECT_TRUE(isBytes(answerOf("primPCRECompile", malformed)));
  struct Case {
    const char* text;
    const char* subject;
  };
  // The subjects hold stray continuation bytes with a lead byte at the very end, continuation
  // bytes at the start that a lookbehind would step back over, and a sequence cut off by the end.
  for (const auto& [text, subject] :
       {Case{"(.)+", "a\x80\x80\xF0"}, Case{"x(?<=...)", "\x80\x80x"}, Case{"^.$", "\xE2\x82"}}) {
    const Oop re = pattern(text, utf8);
    ASSERT_EQ(answerOf("primPCRECompile", re), nilObject());
    // Set after compiling, so the flag reaches the match alone.
    storePointerofObjectwithValue(6, re, small(noCheck));
    EXPECT_EQ(answerOf("primPCREExec", re, {newString(subject)}), small(badUtf8)) << text;
  }
}

TEST_F(Re, LongSubjectsDoNotExhaustTheStackAndCountersCount) {
  const Oop re = pattern("(a|b)+c");
  // The counters are read first because only their growth over the compilation is checked.
  const std::int32_t allocations = integerValueOf(answerOf("primNumAllocs", nilObject()));
  const std::int32_t frees = integerValueOf(answerOf("primNumFrees", nilObject()));
  ASSERT_EQ(answerOf("primPCRECompile", re), nilObject());
  EXPECT_GT(integerValueOf(answerOf("primNumAllocs", nilObject())), allocations);
  const std::int32_t freed = integerValueOf(answerOf("primNumFrees", nilObject())) - frees;
  // The number of frees depends on whether studying produced a block.
  EXPECT_TRUE(freed == 1 || freed == 2) << freed;
  // The group repeats 999,999 times before the final "c", so a matcher that used stack for each
  // repetition would run out.
  std::string subject(1000000, 'a');
  subject.back() = 'c';
  EXPECT_EQ(answerOf("primPCREExec", re, {newString(subject)}), small(2));
  EXPECT_EQ(answerOf("primNetMemory", nilObject()), small(0));
}

}  // namespace
}  // namespace jexlet
