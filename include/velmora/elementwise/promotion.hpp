#pragma once
// The element type of a binary element-wise operation between two operands of
// possibly different element types: the fixed promotion table of the operators,
// and the variants of it that an operation's kind of operands asks for.
#include <stdexcept>

#include "velmora/core/dtype.hpp"
#include "velmora/elementwise/operations.hpp"

namespace velmora {

// The operand of higher promotion rank decides, with three exceptions: an
// operation defined for floating types only (true division) is f32 only between
// two f32 and f64 otherwise, promotion never yields bool, and f32 beside i64
// gives f64.
inline DType promote(DType a, DType b, bool floats_only) {
    if (floats_only) return a == DType::Float32 && b == DType::Float32 ? DType::Float32 : DType::Float64;
    const ElementInfo *ea = find_element(a), *eb = find_element(b);
    if (!ea || !eb) throw std::invalid_argument("unsupported dtype");
    const ElementInfo& higher = ea->promotion_rank >= eb->promotion_rank ? *ea : *eb;
    if (higher.is_bool) return DType::Int32;
    if (higher.code == DType::Float32 && (a == DType::Int64 || b == DType::Int64)) return DType::Float64;
    return higher.code;
}

// The element type that holds the elements of both when they are put together
// rather than computed with (joins, where): the type itself when both agree (so
// bool stays bool), the operators' table otherwise.
inline DType common_dtype(DType a, DType b) { return a == b ? a : promote(a, b, false); }

// Whether an operation taking `operands` accepts these element types at all
// (integer-only operations refuse floating operands).
inline bool accepts(Operands operands, DType a, DType b) {
    if (operands != Operands::Integral && operands != Operands::Bitwise) return true;
    const ElementInfo *ea = find_element(a), *eb = find_element(b);
    return ea && eb && !ea->is_float && !eb->is_float;
}

// The element type operation row Op (operations.hpp) computes in, for operands
// it accepts.
template <class Op>
DType promote(DType a, DType b) {
    switch (Op::operands) {
    case Operands::Floating: return promote(a, b, true);
    case Operands::Logical: return DType::Bool;
    case Operands::Bitwise:
        if (a == DType::Bool && b == DType::Bool) return DType::Bool;
        break;
    case Operands::Numeric:
    case Operands::Integral: break;
    }
    return promote(a, b, false);
}

} // namespace velmora
