// Taking the interpreter lock back, safely at interpreter shutdown.
#include "interpreter_lock.hpp"

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif
#include <chrono>
#include <cstdint>
#include <thread>

namespace velmora::bindings {

namespace {
[[noreturn]] void park_forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
} // namespace

void relock(PyThreadState* saved) {
#if defined(__GLIBCXX__)
    try {
        PyEval_RestoreThread(saved);
    } catch (abi::__forced_unwind&) {
        // The interpreter is ending this thread at shutdown. Leaving this handler
        // would either rethrow into frames that cannot take the unwind or, if
        // swallowed, make glibc abort; the thread waits here for the exit.
        park_forever();
    }
#else
    PyEval_RestoreThread(saved);
#endif
}

void register_exit_hook() {
    nb::module_::import_("atexit").attr("register")(nb::cpp_function([] {
        nb::object threading = nb::module_::import_("threading");
        if (nb::cast<int64_t>(threading.attr("active_count")()) > 1) nb::set_leak_warnings(false);
    }));
}

} // namespace velmora::bindings
