#pragma once
// Arguments of the shaping, joining and creation functions: arrays (or what
// array() converts), ints, axes and lists of ints, each refused with a message
// naming the function and the argument.
#include "handle.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bindings {

// An Array argument as its handle: the Array's own (the call holds the object),
// or a new one converted from a list, tuple or buffer.
class ArrayArg {
public:
    explicit ArrayArg(nb::handle o) {
        if (is_array(o)) {
            h_ = &handle_of(o);
        } else {
            owned_ = std::make_unique<VelArray>(to_array(o, nb::none()));
            h_ = owned_.get();
        }
    }
    const VelArray& operator*() const { return *h_; }
    const VelArray* operator->() const { return h_; }

private:
    std::unique_ptr<VelArray> owned_;
    const VelArray* h_ = nullptr;
};

// The array h holds as Array<T>: itself when it has that type, else a converted
// copy kept in `storage`.
template <class T>
const Array<T>& array_as(const VelArray& h, std::optional<Array<T>>& storage) {
    if (auto* same = std::get_if<Array<T>>(&h.value)) return *same;
    storage = visit([](const auto& a) { return a.template astype<T>(); }, h);
    return *storage;
}

// An Array argument, refused with TypeError naming the function and the
// argument when it is anything else (no conversion from lists or buffers).
const VelArray& array_arg(nb::handle o, const char* op, const char* name);

// A Python bool (True or False only).
bool bool_arg(nb::handle o, const char* op, const char* name);

// A Python int (or an object with __index__; not a float or a bool's
// surprises: bools are ints to Python and pass) as int64.
int64_t int_arg(nb::handle o, const char* op, const char* name);

// An int, or a tuple or list of ints.
std::vector<int64_t> ints_arg(nb::handle o, const char* op, const char* name);

// None (absent), an int or a tuple or list of ints.
std::optional<std::vector<int64_t>> axes_arg(nb::handle o, const char* op);

// A shape for the functions that accept extents of 0: an int or a tuple or list
// of non-negative ints.
std::vector<size_t> extents_arg(nb::handle o, const char* op);

// Elements of work (the larger of what is read and written) from which the
// interpreter lock is released.
inline bool large_work(double elements) { return elements >= release_threshold; }

} // namespace velmora::bindings
