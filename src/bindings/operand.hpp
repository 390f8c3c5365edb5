#pragma once
// Operands of the operators and products: Arrays and Python scalars only.
#include "handle.hpp"

namespace velmora::bindings {

// An Array (borrowed, never modified) or a Python scalar awaiting its element type.
// Scalars stay scalars so that no one-element array has to be built for them.
struct Operand {
    const VelArray* array = nullptr;
    int kind = 0;  // scalar kind when array is null: 1 bool, 2 int, 3 float
    int64_t i = 0;
    double d = 0.0;

    DType dtype() const {
        if (array) return dtype_code(*array);
        return kind == 1 ? DType::Int32 : kind == 2 ? DType::Int64 : DType::Float64;
    }

    // The scalar converted to T exactly as its one-element array would be.
    template <class T>
    T scalar_as() const {
        if (kind == 1) return convert_element<T>(static_cast<int32_t>(i));
        if (kind == 2) return convert_element<T>(i);
        return convert_element<T>(d);
    }

    // The operand as an Array<T>: the held array itself when it already has that
    // type, otherwise a converted copy kept in `storage`.
    template <class T>
    const Array<T>& as(std::optional<Array<T>>& storage) const {
        if (array) {
            if (auto* same = std::get_if<Array<T>>(&array->value)) return *same;
            storage = visit([](const auto& a) { return a.template astype<T>(); }, *array);
        } else {
            storage.emplace(std::vector<size_t>{1}, Layout::RowMajor, no_fill);
            storage->data()[0] = scalar_as<T>();
        }
        return *storage;
    }
};

// False when `o` is neither an Array nor a Python bool, int or float. An int
// outside the signed 64-bit range throws std::bad_cast.
bool to_operand(nb::handle o, Operand& out);

} // namespace velmora::bindings
