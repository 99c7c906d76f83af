// Reading fields of the packed driver records in checks.
#pragma once

namespace vexatest {

/// A field of a packed driver record by value: a check must not bind a reference to it.
template <class T>
T Val(T v)
{
    return v;
}

}  // namespace vexatest
