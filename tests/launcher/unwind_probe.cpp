// Linked as the stub is: the size-optimised Crypto++, --gc-sections and, on
// x86_64, the link that drops the functions nothing reaches together with
// their unwind entries. Each case throws from inside Crypto++'s Integer code;
// the exception has to unwind through the functions that link kept, run the
// destructors on its way and reach the handler for its own type. A function
// that lost its unwind entry ends the process instead (std::terminate).
// Exit status: the number of failed cases; each failure is printed.
#include <cryptopp/integer.h>
#include <cryptopp/modarith.h>

#include <cstdio>

using CryptoPP::Integer;

namespace {

int g_guards = 0;

// Counts its own destruction, to show that unwinding ran the frame's cleanup.
struct Guard {
  ~Guard() { ++g_guards; }
};

enum class Caught { kNothing, kDivideByZero, kInvalidArgument, kOther };

// Integer::Divide inside the % operator.
void Remainder() {
  Guard guard;
  const Integer n(12345);
  const Integer r = n % Integer::Zero();
  std::printf("remainder by zero returned %lu\n", r.ConvertToLong());
}

// MontgomeryRepresentation's constructor refuses an even modulus.
void EvenModulus() {
  Guard guard;
  const CryptoPP::MontgomeryRepresentation mont(Integer(1000));
  std::printf("even modulus accepted (%u words)\n", mont.GetModulus().WordCount());
}

// Modular exponentiation by a zero modulus: the division fails several
// frames down, inside the exponentiation's own loop.
void PowerByZero() {
  Guard guard;
  const Integer v = a_exp_b_mod_c(Integer(3), Integer(65537), Integer::Zero());
  std::printf("power modulo zero returned %lu\n", v.ConvertToLong());
}

Caught Run(void (*thrower)()) {
  try {
    Guard outer;
    thrower();
  } catch (const Integer::DivideByZero&) {
    return Caught::kDivideByZero;
  } catch (const CryptoPP::InvalidArgument&) {
    return Caught::kInvalidArgument;
  } catch (...) {
    return Caught::kOther;
  }
  return Caught::kNothing;
}

}  // namespace

int main() {
  struct Case {
    const char* name;
    void (*thrower)();
    Caught expected;
  };
  const Case cases[] = {
      {"remainder by zero", Remainder, Caught::kDivideByZero},
      {"even Montgomery modulus", EvenModulus, Caught::kInvalidArgument},
      {"power modulo zero", PowerByZero, Caught::kDivideByZero},
  };
  int failures = 0;
  for (const Case& c : cases) {
    const int guards = g_guards;
    const Caught caught = Run(c.thrower);
    // The thrower's guard and Run's own, both destroyed by the unwinding.
    const int destroyed = g_guards - guards;
    if (caught != c.expected || destroyed != 2) {
      std::printf("%s: caught %d (expected %d), %d of 2 destructors ran\n", c.name,
                  static_cast<int>(caught), static_cast<int>(c.expected), destroyed);
      ++failures;
    }
  }
  return failures;
}
