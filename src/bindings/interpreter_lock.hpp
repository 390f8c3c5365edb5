#pragma once
// Running engine work without the interpreter lock, and taking the lock back in
// a way that survives interpreter shutdown.
#include <nanobind/nanobind.h>

#include <type_traits>
#include <utility>

namespace nb = nanobind;

namespace velmora::bindings {

// Takes the interpreter lock back after engine work. While the interpreter is
// shutting down, CPython (up to 3.13) ends any other thread that asks for the
// lock with pthread_exit, which unwinds the thread's stack with a "forced
// unwind". That unwind cannot cross the C++ frames above us: a destructor or a
// noexcept function on the way terminates the process, and nanobind's call
// dispatcher catches and swallows it (glibc then aborts). So the unwind is
// caught here, directly above the interpreter's frames, and the thread is parked
// instead: the process is exiting and ends it, as CPython 3.14 does itself.
void relock(PyThreadState* saved);

// Registers, with the interpreter's atexit, the one step the exit needs: threads
// still running then (daemon threads, or threads parked by `relock`) may hold
// Arrays that are never freed, which is no fault of ours or theirs, so the
// binding library's leak report is switched off in that case only.
void register_exit_hook();

// Runs f, without the interpreter lock when `large`. f must touch no Python
// object: arguments are converted before and Python results are built after.
// Every array f reads belongs to a Python object that the call holds, and no
// Python operation reallocates an array's storage, so a thread writing into the
// same array meanwhile races on element values only.
//
// The lock is taken back by explicit calls on both paths, not by a guard's
// destructor: a destructor is noexcept, and the shutdown unwind described at
// `relock` must not start inside one.
template <class F>
decltype(auto) unlocked_if(bool large, F&& f) {
    if (!large) return f();
    PyThreadState* saved = PyEval_SaveThread();
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        try {
            f();
        } catch (...) {
            relock(saved);
            throw;
        }
        relock(saved);
    } else {
        R result = [&]() -> R {
            try {
                return f();
            } catch (...) {
                relock(saved);
                throw;
            }
        }();
        relock(saved);
        return result;
    }
}

} // namespace velmora::bindings
