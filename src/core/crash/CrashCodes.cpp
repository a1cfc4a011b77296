// The exception codes of the crash report: their descriptions and the code of a signal.

#include <csignal>
#include <cstdint>

#include "core/crash/CrashGuard.h"

// Two stateless lookups give a crash its code and its wording. ExceptionCodeOfSignal turns a
// signal and its details into a Windows-style exception code, which ExcHandler passes to
// WriteReport, and ExceptionDescription turns such a code into text. Both work only on their
// arguments and constant data, without locks or allocation, so they can run inside a signal
// handler. The returned texts are string literals and must not be freed.
const char* ExceptionDescription(std::uint32_t code) {
    static constexpr struct {
        std::uint32_t code;
        const char* text;
    } kTable[] = {
        {0x40010005u, "a Control-C"},
        {0x40010008u, "a Control-Break"},
        {0x80000002u, "a Datatype Misalignment"},
        {0x80000003u, "a Breakpoint"},
        {0xC0000005u, "an Access Violation"},
        {0xC0000006u, "an In Page Error"},
        {0xC0000017u, "a No Memory"},
        {0xC000001Du, "an Illegal Instruction"},
        {0xC0000025u, "a Noncontinuable Exception"},
        {0xC0000026u, "an Invalid Disposition"},
        {0xC000008Cu, "a Array Bounds Exceeded"},
        {0xC000008Du, "a Float Denormal Operand"},
        {0xC000008Eu, "a Float Divide by Zero"},
        {0xC000008Fu, "a Float Inexact Result"},
        {0xC0000090u, "a Float Invalid Operation"},
        {0xC0000091u, "a Float Overflow"},
        {0xC0000092u, "a Float Stack Check"},
        {0xC0000093u, "a Float Underflow"},
        {0xC0000094u, "an Integer Divide by Zero"},
        {0xC0000095u, "an Integer Overflow"},
        {0xC0000096u, "a Privileged Instruction"},
        {0xC00000FDu, "a Stack Overflow"},
        {0xC0000142u, "a DLL Initialization Failed"},
        {0xE06D7363u, "a Microsoft C++ Exception"},
    };
    for (const auto& row : kTable)
        if (row.code == code)
            return row.text;
    // Callers get a text for unlisted codes too, never null.
    return "an Unknown exception type";
}

std::uint32_t ExceptionCodeOfSignal(int sig, int siCode, std::uintptr_t faultAddress, std::uintptr_t stackPointer) {
    switch (sig) {
    case SIGSEGV: {
        // A fault just below the stack pointer is the stack running out.
        const std::uintptr_t distance =
            faultAddress > stackPointer ? faultAddress - stackPointer : stackPointer - faultAddress;
        // The distance counts on either side of the stack pointer: a fault 8 bytes away gives a
        // stack overflow, one 65536 bytes away an access violation. A zero stack pointer means
        // unknown and rules out the overflow.
        return stackPointer != 0 && distance < 65536 ? EXC_STACK_OVERFLOW : EXC_ACCESS_VIOLATION;
    }
    case SIGBUS:
        return siCode == BUS_ADRALN ? EXC_DATATYPE_MISALIGNMENT : EXC_IN_PAGE_ERROR;
    case SIGFPE:
        // The bare numbers below have rows in the description table but no EXC_ name.
        switch (siCode) {
        case FPE_INTDIV:
            return EXC_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
            return 0xC0000095u;
        case FPE_FLTDIV:
            return EXC_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return 0xC0000091u;
        case FPE_FLTUND:
            return 0xC0000093u;
        case FPE_FLTRES:
            return 0xC000008Fu;
        case FPE_FLTSUB:
            return 0xC000008Cu;
        // Also reached by a sent SIGFPE, whose si_code names no arithmetic fault.
        default:
            return 0xC0000090u;
        }
    case SIGILL:
        return siCode == ILL_PRVOPC || siCode == ILL_PRVREG ? EXC_PRIV_INSTRUCTION : EXC_ILLEGAL_INSTRUCTION;
    case SIGABRT:
        // After an uncaught exception, TerminateHandler has already reported EXC_CPP_EXCEPTION
        // before it aborts, so EnterReport refuses a second report for this signal.
        return EXC_NONCONTINUABLE;
    default:
        // The plain signal number matches no table row and is described as unknown.
        return static_cast<std::uint32_t>(sig);
    }
}
