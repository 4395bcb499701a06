#!/usr/bin/env python3
"""Random programs that must give the same answers interpreted and as machine code.

From a seed, writes the source of a class of random methods: nested sends of 0 to 5 arguments,
constants, stores into temporaries and instance variables, conditionals, loops, blocks with copied
values and shared temporaries, non-local returns, from blocks evaluated at once and from blocks
stored and evaluated after their home returned, literal arrays, Float arithmetic with NaN and the
infinities, large integers, exceptions resumed and retried, expressions evaluated by a process of
higher priority, sends to instances of classes that are forwarded and whose methods are exchanged
between rounds, and methods simple enough to run without a frame, setters among them. Main calls
every method several times from a loop, so that each runs interpreted first and as machine code
afterwards, and prints every answer. The image is built once and run
interpreted, compiled eagerly, and compiled eagerly in a tiny code zone with few stack pages and the
least eden; the outputs must agree, the compiling modes must report machine code, and the starved
one must have compacted its code zone.

  compiler_random_programs.py --builder B --kernel DIR --work DIR --vm CMD... --seed N [--count N] [--programs N]
"""
import argparse
import os
import random
import re
import shlex
import subprocess
import sys

INTERPRETED = ["--kezmaxlits", "0"]
COMPILED = ["--kezmaxlits", "1000", "--kezminjumps", "2"]
STARVED = COMPILED + ["--codesize", "32768", "--stackpages", "4", "--eden", "1"]
PROOF = "machine code methods: "
COMPACTIONS = "code compactions: "


class Method:
    def __init__(self, index, num_args):
        self.index = index
        self.num_args = num_args
        self.args = ["a%d" % k for k in range(num_args)]

    def pattern(self):
        if self.num_args == 0:
            return "m%d" % self.index
        keywords = ["m%d:" % self.index] + ["k%d:" % k for k in range(1, self.num_args)]
        return " ".join("%s %s" % (kw, arg) for kw, arg in zip(keywords, self.args))

    def send(self, receiver, arguments):
        if self.num_args == 0:
            return "%s m%d" % (receiver, self.index)
        keywords = ["m%d:" % self.index] + ["k%d:" % k for k in range(1, self.num_args)]
        return receiver + " " + " ".join("%s (%s)" % (kw, arg) for kw, arg in zip(keywords, arguments))


class Generator:
    def __init__(self, rng, methods):
        self.rng = rng
        self.methods = methods
        self.names = 0

    def fresh(self, prefix):
        self.names += 1
        return "%s%d" % (prefix, self.names)

    def choice(self, options):
        return self.rng.choice(options)

    def literal(self):
        return str(self.choice([0, 1, 2, -1, 3, 7, 100, -5, 1073741823, -1073741824, 255, 65536]))

    # An integer-valued expression over the variables in scope.
    def expr(self, scope, depth):
        r = self.rng.random()
        if depth <= 0 or r < 0.25:
            if scope and self.rng.random() < 0.7:
                return self.choice(scope)
            return self.literal()
        d = depth - 1
        kind = self.choice(["arith", "arith", "const", "cond", "send", "block", "array", "bits", "loop", "inst",
                            "float", "large", "process", "resume", "retry", "tag", "stored"])
        if kind == "arith":
            op = self.choice(["+", "-", "*", "//", "\\\\", "max:", "min:"])
            left, right = self.expr(scope, d), self.expr(scope, d)
            if op in ("//", "\\\\"):
                return "(%s %s (((%s) \\\\ 1000) + 1))" % (left, op, right)
            if op == "*":
                return "((%s \\\\ 1000) * (%s \\\\ 1000))" % (left, right)
            return "(%s %s %s)" % (left, op, right)
        if kind == "const":
            return "(%s %s %s)" % (self.expr(scope, d), self.choice(["+", "-"]), self.literal())
        if kind == "bits":
            # The kernel's bit operations take non-negative SmallIntegers only.
            return "((%s \\\\ 65536) %s %s)" % (self.expr(scope, d), self.choice(["bitAnd:", "bitOr:"]),
                                               self.choice(["16rFF", "16rFFFF", "3", "1", "0"]))
        if kind == "cond":
            return "(%s ifTrue: [%s] ifFalse: [%s])" % (self.condition(scope, d), self.expr(scope, d),
                                                        self.expr(scope, d))
        if kind == "send" and self.methods:
            callee = self.choice(self.methods)
            return "(%s)" % callee.send("self", [self.expr(scope, d) for _ in range(callee.num_args)])
        if kind == "block":
            parameter = self.fresh("p")
            body = self.expr(scope + [parameter], d)
            return "([:%s | %s] value: %s)" % (parameter, body, self.expr(scope, d))
        if kind == "array":
            elements = [self.expr(scope, d) for _ in range(self.rng.randint(1, 4))]
            return "({%s} at: %d)" % (". ".join(elements), self.rng.randint(1, len(elements)))
        if kind == "inst":
            return "(v%d ifNil: [0])" % self.rng.randrange(3)
        if kind == "loop":
            counter = self.fresh("c")
            return "(%s inject: %s into: [:%s :each | (%s + each) \\\\ 10007])" % (
                self.choice(["#(1 2 3)", "(1 to: 4)", "{%s. %s}" % (self.expr(scope, d), self.expr(scope, d))]),
                self.expr(scope, d), counter, counter)
        if kind == "float":
            return "(self truncate: ((%s) asFloat %s %s))" % (
                self.expr(scope, d), self.choice(["*", "/", "+", "-"]), self.float_operand(scope, d))
        if kind == "large":
            return "(((%s) * 1000003 * 1000033 %s 12345678901234567890) \\\\ 10007)" % (
                self.expr(scope, d), self.choice(["+", "-", "*"]))
        if kind == "process":
            return "(self inProcess: [%s])" % self.expr(scope, d)
        if kind == "resume":
            signal = self.fresh("n")
            return "([(Notification new signal: 'n') + %s] on: Notification do: [:%s | %s resume: %s])" % (
                self.expr(scope, d), signal, signal, self.expr(scope, d))
        if kind == "retry":
            counter = self.fresh("r")
            return "(self retrying: [:%s | %s + %s])" % (counter, counter, self.expr(scope, d))
        if kind == "tag":
            return "((w at: %d) tag + %s)" % (self.rng.randint(1, 3), self.expr(scope, d))
        if kind == "stored":
            return "(self evaluateStored: %s)" % self.expr(scope, d)
        return self.literal()

    # A Float: a literal, an integer expression made Float, NaN or an infinity.
    def float_operand(self, scope, depth):
        return self.choice(["1.5", "-0.25", "3.0e10", "(self nan)", "(self infinity)", "(self infinity negated)",
                            "((%s) asFloat)" % self.expr(scope, depth)])

    def condition(self, scope, depth):
        kind = self.choice(["<", ">", "<=", ">=", "=", "~=", "==", "even", "and", "float"])
        if kind == "float":
            # A Float receiver compares by IEEE rules in every mode; an unordered pair answers false
            # but for ~=.
            return "(%s %s %s)" % (self.float_operand(scope, depth),
                                   self.choice(["<", ">", "<=", ">=", "=", "~="]), self.float_operand(scope, depth))
        left, right = self.expr(scope, depth), self.expr(scope, depth)
        if kind == "even":
            return "((%s) \\\\ 2) = 0" % left
        if kind == "and":
            return "((%s < %s) and: [%s > 0])" % (left, right, self.expr(scope, depth))
        return "(%s %s %s)" % (left, kind, right)

    def statements(self, scope, temps, depth, in_block):
        lines = []
        for _ in range(self.rng.randint(1, 4)):
            r = self.rng.random()
            if r < 0.3 and temps:
                lines.append("%s := %s" % (self.choice(temps), self.expr(scope, depth)))
            elif r < 0.45:
                lines.append("v%d := %s" % (self.rng.randrange(3), self.expr(scope, depth)))
            elif r < 0.6 and temps:
                target = self.choice(temps)
                lines.append("1 to: %d do: [:i | %s := (%s + i) \\\\ 10007]" % (
                    self.rng.randint(0, 4), target, target))
            elif r < 0.7 and temps:
                counter = self.choice(temps)
                lines.append("%s := 0. [%s < %d] whileTrue: [%s := %s + 1]" % (
                    counter, counter, self.rng.randint(0, 5), counter, counter))
            elif r < 0.8:
                lines.append("%s ifTrue: [^%s]" % (self.condition(scope, depth), self.expr(scope, depth)))
            elif r < 0.9:
                lines.append("#(3 1 4) do: [:e | e > %s ifTrue: [^e + %s]]" % (
                    self.expr(scope, depth), self.expr(scope, depth)))
            elif r < 0.85:
                parameter = self.fresh("q")
                lines.append("stored := [:%s | ^%s]" % (parameter, self.expr(scope + [parameter], depth)))
            elif temps:
                parameter = self.fresh("q")
                lines.append("%s := [:%s | %s] value: %s" % (
                    self.choice(temps), parameter, self.expr(scope + [parameter], depth), self.expr(scope, depth)))
        return lines

    def method(self, method):
        temps = ["t%d" % k for k in range(self.rng.randint(0, 3))]
        scope = method.args + temps
        depth = self.rng.randint(1, 2)
        shape = self.rng.random()
        if shape < 0.07:
            # Setters, frameless too: an argument, a constant or the receiver into an instance variable.
            body = "v%d := %s. ^%s" % (self.rng.randint(0, 2), self.choice(method.args + ["3", "nil", "self"]),
                                       self.choice(method.args + ["self", "v0", "v1"]))
        elif shape < 0.15:
            # Frameless shapes: a variable, an instance variable, a constant.
            body = "^%s" % self.choice(method.args + ["v0", "self class == Fuzz", "3", "nil"])
        else:
            lines = ["%s := 0" % t for t in temps] + self.statements(scope, temps, depth, False)
            lines.append("^%s" % self.expr(scope, depth))
            body = ". ".join(lines)
        decl = "| %s | " % " ".join(temps) if temps else ""
        return "  %s = ( %s%s )" % (method.pattern(), decl, body)


# Fuzz's own methods that the random ones call. The process runs at a higher priority, so that it
# preempts its creator at once and has answered by the time the semaphore is waited on.
HELPERS = [
    "  setUp = ( w := {Migrating new. Plain new. Striped new} )",
    "  nan = ( ^self infinity - self infinity )",
    "  infinity = ( ^1.0e300 * 1.0e300 )",
    "  truncate: aFloat = ( aFloat isNaN ifTrue: [^-7]. aFloat abs > 1.0e15 ifTrue: [^aFloat > 0 ifTrue: [-8] ifFalse: [-9]]."
    " ^aFloat truncated \\\\ 10007 )",
    "  inProcess: aBlock = ( | done answer | done := Semaphore new."
    " [answer := [aBlock value] on: Error do: [:e | e return: -1]. done signal] forkAt: Processor activePriority + 1."
    " done wait. ^answer )",
    "  retrying: aBlock = ( | tries | tries := 0."
    " ^[tries := tries + 1. tries < 3 ifTrue: [Error signal: 'again']. aBlock value: tries] on: Error do: [:e | tries < 3 ifTrue: [e retry] ifFalse: [e return: -2]] )",
    "  evaluateStored: x = ( stored == nil ifTrue: [^0]."
    " ^[stored value: x] on: BlockCannotReturn do: [:e | e return: -3] )",
]

# The classes whose instances Fuzz sends tag to. After the second round Migrating is forwarded to
# Migrated, after the third Plain's and Striped's methods are exchanged.
CLASSES = [
    "Migrating = Object ( tag = ( ^1 ) )",
    "Migrated = Object ( tag = ( ^10 ) )",
    "Plain = Object ( tag = ( ^100 ) )",
    "Striped = Object ( tag = ( ^1000 ) )",
    "Migration = Array variable (",
    "  forwardTo: other = ( <primitive: 72> ^self error: 'not forwarded' )",
    "  exchangeWith: other = ( <primitive: 128> ^self error: 'not exchanged' )",
    "  ----",
    "  between: round = ( | from to |",
    "    from := self new: 1. to := self new: 1.",
    "    round = 2 ifTrue: [from at: 1 put: Migrating. to at: 1 put: Migrated. from forwardTo: to].",
    "    round = 3 ifTrue: [from at: 1 put: (Plain compiledMethodAt: #tag). to at: 1 put: (Striped compiledMethodAt: #tag).",
    "      from exchangeWith: to] )",
    ")",
]


# One program's classes, named after its seed so that many programs share an image. Its rounds
# run every method in turn, with the forwarding and exchange between rounds.
def program(seed, count):
    rng = random.Random(seed)
    methods = []
    lines = ["Fuzz = Object (", "  | v0 v1 v2 w stored |", "  vmParameter: index = ( <primitive: 254> ^nil )",
             "  try: aBlock = ( ^aBlock on: Error do: [:e | e return: 'error ' , e messageText displayString] )"]
    lines += HELPERS
    for index in range(count):
        method = Method(index, rng.choice([0, 0, 1, 1, 2, 2, 3, 4, 5]))
        lines.append(Generator(rng, methods).method(method))
        methods.append(method)
    calls = []
    for method in methods:
        arguments = [str(rng.choice([0, 1, 2, 3, -4, 17, 1000])) for _ in range(method.num_args)]
        calls.append("Transcript showLine: '%d:%d ' , (self try: [%s]) printString" % (
            seed, method.index, method.send("self", arguments)))
    # A loop holds at most 1024 bytes of code, so the calls are run in groups, one method each.
    groups = [calls[k:k + 10] for k in range(0, len(calls), 10)]
    for number, group in enumerate(groups):
        lines.append("  runGroup%d = ( %s )" % (number, ". ".join(group)))
    lines.append("  runRounds = ( 1 to: 4 do: [:round | %s. Migration between: round] )" % ". ".join(
        "self runGroup%d" % k for k in range(len(groups))))
    lines.append(")")
    lines += CLASSES
    text = "\n".join(lines)
    return re.sub(r"\b(Fuzz|Migrating|Migrated|Plain|Striped|Migration)\b", lambda m: m.group(1) + str(seed), text)


# The programs of the seeds in one image, run one after the other.
def image_source(seeds, count):
    first = "Fuzz%d" % seeds[0]
    main = ["Main = Object (", "  run = ( | fuzz |"]
    main += ["    Fuzz%d new setUp runRounds." % seed for seed in seeds]
    main += ["    fuzz := %s new." % first,
             "    Transcript showLine: '%s' , (fuzz vmParameter: 64) printString." % PROOF,
             "    Transcript showLine: '%s' , (fuzz vmParameter: 62) printString." % COMPACTIONS, "    ^0 )", ")"]
    return "\n".join([program(seed, count) for seed in seeds] + main) + "\n"


def run(vm, options, image):
    result = subprocess.run(vm + options + [image], capture_output=True, text=True, timeout=600)
    return result.returncode, result.stdout, result.stderr


def counter(lines, prefix):
    values = [line[len(prefix):].strip() for line in lines if line.startswith(prefix)]
    return int(values[-1]) if values and values[-1].isdigit() else -1


# The answers, the number of machine-code methods and the number of code compactions.
def split_proof(output):
    lines = output.splitlines()
    answers = [line for line in lines if not line.startswith(PROOF) and not line.startswith(COMPACTIONS)]
    return answers, counter(lines, PROOF), counter(lines, COMPACTIONS)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--builder", required=True)
    parser.add_argument("--kernel", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--vm", required=True, help="the command that runs an image, as one shell word list")
    parser.add_argument("--seed", type=int, action="append", required=True)
    parser.add_argument("--count", type=int, default=30, help="methods of each program")
    parser.add_argument("--programs", type=int, default=1,
                        help="programs in each seed's image: those of seeds seed*N to seed*N+N-1")
    args = parser.parse_args()
    vm = shlex.split(args.vm)
    os.makedirs(args.work, exist_ok=True)
    failures = 0
    for seed in args.seed:
        source = os.path.join(args.work, "fuzz_%d.st" % seed)
        image = os.path.join(args.work, "fuzz_%d.image" % seed)
        with open(source, "w") as out:
            out.write(image_source(range(seed * args.programs, (seed + 1) * args.programs), args.count))
        built = subprocess.run([args.builder, "-o", image, args.kernel, source], capture_output=True, text=True)
        if built.returncode != 0:
            print("seed %d: the builder refused the program:\n%s%s" % (seed, built.stdout, built.stderr))
            failures += 1
            continue
        code_a, out_a, err_a = run(vm, INTERPRETED, image)
        answers_a, _, _ = split_proof(out_a)
        if code_a != 0:
            print("seed %d: exit code %d interpreted\n%s" % (seed, code_a, err_a))
            failures += 1
            continue
        for mode, options in (("compiled", COMPILED), ("starved", STARVED)):
            code_b, out_b, err_b = run(vm, options, image)
            answers_b, compiled, compactions = split_proof(out_b)
            if code_b != 0:
                print("seed %d: exit code %d %s\n%s" % (seed, code_b, mode, err_b))
            elif answers_a != answers_b:
                for line_a, line_b in zip(answers_a, answers_b):
                    if line_a != line_b:
                        print("seed %d: interpreted %r, %s %r" % (seed, line_a, mode, line_b))
                        break
                else:
                    print("seed %d: %d answers interpreted, %d %s" % (seed, len(answers_a), len(answers_b), mode))
            elif compiled <= 0:
                print("seed %d: no method ran as machine code %s (%d)" % (seed, mode, compiled))
            elif mode == "starved" and compactions <= 0:
                print("seed %d: the starved code zone was never compacted (%d)" % (seed, compactions))
            else:
                print("seed %d: %d answers agree %s, %d methods compiled, %d compactions" % (
                    seed, len(answers_a), mode, compiled, compactions))
                continue
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
