// After a become, references to forwarders are followed where they are met. A send meets one when
// its receiver or its selector has been forwarded: the class tag of a forwarder is 8, which no cache
// holds, and the selector no longer matches. These handlers follow the receiver and what the frame
// shows of the running activation, so that the send is retried with the real class tag and the
// next sends from the same frame meet no forwarder.
#pragma once

#include "vm/interpreter/interpreter.h"

namespace jexlet {

// Follows the frame's stacked receiver and arguments and every word from sp up to its receiver slot.
void followForwardedFrameContentsstackPointer(Address fp, Address sp);
// Follows the running method's literals; for a machine-code frame, the method its code serves.
void followForwardedFieldsInCurrentMethod();

// Interpreter sends: the receiver at stack depth argumentCount is a forwarder. Answers the class
// tag of the end of its chain.
std::uint32_t handleForwardedSendFaultForTag();
// Sends from machine code: the receiver at depth delta + argumentCount. Answers the new receiver.
Oop handleForwardedSendFaultForReceiverstackDelta(Oop forwardedReceiver, std::int32_t stackDelta);
// Answers the end of the selector's chain, having followed the method's literals and the special
// selectors.
Oop handleForwardedSelectorFaultFor(Oop forwardedSelector);
// An inline special-selector path met a forwarder as operand.
Oop handleSpecialSelectorSendFaultForfpsp(Oop oop, Address fp, Address sp);

// For the JIT's scans of references: both oops followed first.
void withoutForwardingOnandsendToKezit(Oop a, Oop b, void (*function)(Oop, Oop));
void withoutForwardingOnandwithsendToKezit(Oop a, Oop b, std::uint32_t value,
                                           void (*function)(Oop, Oop, std::uint32_t));

}  // namespace jexlet
