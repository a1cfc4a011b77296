#include "core/foundation/Clock.h"

namespace {

class CSystemClock final : public IClock {
public:
    std::time_t Now() const override { return std::time(nullptr); }
};

} // namespace

IClock& SystemClock() {
    static CSystemClock clock;
    return clock;
}
