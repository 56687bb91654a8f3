// System calls that a signal may interrupt before they do anything.
#pragma once

#include <cerrno>
#include <utility>

namespace polychoric::io {

// Calls call() again for as long as it fails with EINTR (returns a negative
// value with errno EINTR: a signal arrived before the call did anything), and
// returns its first other result, errno as the call left it. A partial read or
// write is a result: the caller goes on from where it stopped. Safe in a
// signal handler when call() is.
template <class Call>
auto retry_eintr(Call&& call)
{
    for (;;) {
        const auto result = call();
        if (!(result < 0 && errno == EINTR)) {
            return result;
        }
    }
}

}  // namespace polychoric::io
