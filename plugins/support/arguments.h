// A primitive checks, computes, answers:
//
//   void primitiveChecksum() {
//     Arguments args{3};
//     const std::span bytes = args.bytes(0).range(args.integer(1), args.integer(2));
//     if (args.failed()) return;
//     args.answerUnsigned(checksum(bytes));
//   }
//
// Check everything before changing anything: a failed primitive may be run again.
#pragma once

#include "plugins/support/new_objects.h"
#include "plugins/support/operand.h"

namespace jexlet {

class Arguments {
 public:
  // Fails unless there are `count` arguments. Every check made through this fails with `code`.
  explicit Arguments(std::int32_t count, PrimitiveFailureCode code = PrimitiveFailureCode::Generic)
      : code{code} {
    require(argumentCount == count, code);
  }
  // For a primitive that has several forms.
  static Arguments between(std::int32_t min, std::int32_t max,
                           PrimitiveFailureCode code = PrimitiveFailureCode::Generic) {
    return Arguments{argumentCount >= min && argumentCount <= max ? argumentCount : min, code};
  }

  std::int32_t count() const { return argumentCount; }
  bool failed() const { return jexlet::failed(); }

  Operand receiver() const { return Operand{stackValue(argumentCount), code}; }
  // 0 is the first argument.
  Operand operator[](std::int32_t index) const {
    return Operand{require(index < argumentCount, code) ? stackValue(argumentCount - 1 - index) : nilObject(),
                   code};
  }

  // The commonest checks; operand.h has the rest.
  std::int32_t integer(std::int32_t index) const { return (*this)[index].integer(); }
  bool boolean(std::int32_t index) const { return (*this)[index].boolean(); }
  double floatValue(std::int32_t index) const { return (*this)[index].floatValue(); }
  View<std::uint8_t> bytes(std::int32_t index) const { return (*this)[index].bytes(); }
  template <class T = std::uint32_t>
  View<T> words(std::int32_t index) const {
    return (*this)[index].words<T>();
  }

  // A failed primitive answers nothing, so the makers of new_objects.h can be passed straight in.
  void answer(Oop result) const {
    if (!failed()) methodReturnValue(result);
  }
  void answerReceiver() const { answer(stackValue(argumentCount)); }
  void answerNil() const { answer(nilObject()); }
  void answerBoolean(bool flag) const { answer(booleanObjectOf(flag)); }
  void answerInteger(std::int64_t value) const {
    answer(isIntegerValue(value) ? integerObjectOf(static_cast<std::int32_t>(value))
                                 : signed64BitIntegerFor(value));
  }
  void answerUnsigned(std::uint64_t value) const { answer(positive64BitIntegerFor(value)); }
  void answerFloat(double value) const { answer(floatObjectOf(value)); }
  void answerString(std::string_view text) const { answer(newString(text)); }

 private:
  PrimitiveFailureCode code;
};

}  // namespace jexlet
