// Returns that leave the running page or the running frame's caller chain: the return from a page's
// base frame and a block's return from its home method. Both answer with the registers set for the
// frame that runs next and the result in place; a return that cannot be made becomes a send to the
// image, prepared here and made by the loop.
#pragma once

#include "vm/interpreter/interpreter.h"

namespace jexlet {

// SendPrepared: a frame that cannot return was rebuilt, with cannotReturn: to send from it.
// UnwindSendPrepared: the returning frame sends to run the unwind blocks; should the send answer,
// the return is made again with its answer.
enum class ReturnOutcome { Resumed, SendPrepared, UnwindSendPrepared };

// The registers are written back; ip addresses the return bytecode and the result is known. The
// base frame fp, whose stack ends at sp, is the running page's; machine code has already left it.
ReturnOutcome baseFrameReturn(Address fp, Address sp, Oop result);
ReturnOutcome nonLocalReturn(Oop result);

// Where an unwind-protect activation lies between fp and the stop context: its context, nil when
// stop is not on the chain, noObject when stop is met first.
Oop findMethodWithPrimitiveFromFPUpToContext(std::uint32_t primitive, Address fp, Oop stop);
Oop findMethodWithPrimitiveFromContextUpToContext(std::uint32_t primitive, Oop context, Oop stop);

}  // namespace jexlet
