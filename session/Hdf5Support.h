// The recorder's and reader's thin layer over the HDF5 C API: handles that close exactly once,
// HDF5's error stack turned into exceptions that name the file, and typed attributes.
#pragma once

#include <hdf5.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vexa::hdf5 {

/// An HDF5 id and the function that closes it; moves, never copies, closes once.
class THandle {
public:
    using TClose = herr_t (*)(hid_t);
    THandle() = default;
    THandle(hid_t Id, TClose Close) : FId(Id), FClose(Close) {}
    THandle(THandle&& Other) noexcept : FId(std::exchange(Other.FId, H5I_INVALID_HID)), FClose(Other.FClose) {}
    THandle& operator=(THandle&& Other) noexcept
    {
        if (this != &Other) {
            Reset();
            FId = std::exchange(Other.FId, H5I_INVALID_HID);
            FClose = Other.FClose;
        }
        return *this;
    }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    ~THandle() { Reset(); }

    hid_t Id() const { return FId; }
    bool Valid() const { return FId >= 0; }
    /// Closes now; false when HDF5 refused (the id is forgotten either way).
    bool Reset()
    {
        const hid_t id = std::exchange(FId, H5I_INVALID_HID);
        return id < 0 || FClose(id) >= 0;
    }

private:
    hid_t FId = H5I_INVALID_HID;
    TClose FClose = nullptr;
};

/// Turns HDF5's own printing of its error stack off for the calling thread while it lives (the
/// stack becomes the message of our exception instead) and restores it afterwards.
class TQuietErrors {
public:
    TQuietErrors();
    ~TQuietErrors();
    TQuietErrors(const TQuietErrors&) = delete;
    TQuietErrors& operator=(const TQuietErrors&) = delete;

private:
    H5E_auto2_t FFunc = nullptr;
    void* FData = nullptr;
};

/// Throws ERecordingError "<File>: <What>", with the innermost messages of HDF5's error stack
/// (which it then clears) in parentheses.
[[noreturn]] void Fail(const std::string& File, const std::string& What);

/// An id HDF5 returned, or Fail; wrapped with its close function.
THandle Check(hid_t Id, THandle::TClose Close, const std::string& File, const std::string& What);
/// A status HDF5 returned, or Fail.
void Check(herr_t Status, const std::string& File, const std::string& What);

THandle Group(hid_t Id, const std::string& File, const std::string& What);
THandle Dataset(hid_t Id, const std::string& File, const std::string& What);
THandle Space(hid_t Id, const std::string& File, const std::string& What);
THandle Type(hid_t Id, const std::string& File, const std::string& What);
THandle Plist(hid_t Id, const std::string& File, const std::string& What);
THandle Attribute(hid_t Id, const std::string& File, const std::string& What);

/// Memory and file types of the integers and floats the format uses.
template <class T>
struct TTypeOf;
template <> struct TTypeOf<int16_t> { static hid_t Mem() { return H5T_NATIVE_INT16; } static hid_t File() { return H5T_STD_I16LE; } };
template <> struct TTypeOf<int32_t> { static hid_t Mem() { return H5T_NATIVE_INT32; } static hid_t File() { return H5T_STD_I32LE; } };
template <> struct TTypeOf<uint8_t> { static hid_t Mem() { return H5T_NATIVE_UINT8; } static hid_t File() { return H5T_STD_U8LE; } };
template <> struct TTypeOf<uint32_t> { static hid_t Mem() { return H5T_NATIVE_UINT32; } static hid_t File() { return H5T_STD_U32LE; } };
template <> struct TTypeOf<uint64_t> { static hid_t Mem() { return H5T_NATIVE_UINT64; } static hid_t File() { return H5T_STD_U64LE; } };
template <> struct TTypeOf<int64_t> { static hid_t Mem() { return H5T_NATIVE_INT64; } static hid_t File() { return H5T_STD_I64LE; } };
template <> struct TTypeOf<float> { static hid_t Mem() { return H5T_NATIVE_FLOAT; } static hid_t File() { return H5T_IEEE_F32LE; } };
template <> struct TTypeOf<double> { static hid_t Mem() { return H5T_NATIVE_DOUBLE; } static hid_t File() { return H5T_IEEE_F64LE; } };

/// Attributes of an object (a file's root group, a group or a dataset), named in messages as
/// "<Where>/<name>".
class TAttributes {
public:
    TAttributes(hid_t Object, std::string File, std::string Where)
        : FObject(Object), FFile(std::move(File)), FWhere(std::move(Where)) {}

    /// Creates the attribute, or overwrites one of the same type and size.
    template <class T>
    void Write(const char* Name, T Value) { WriteRaw(Name, TTypeOf<T>::File(), TTypeOf<T>::Mem(), &Value, nullptr); }
    template <class T>
    void WriteArray(const char* Name, const std::vector<T>& Values)
    {
        const hsize_t n = Values.size();
        WriteRaw(Name, TTypeOf<T>::File(), TTypeOf<T>::Mem(), Values.data(), &n);
    }
    /// UTF-8 strings of variable length, as h5py reads them back as str.
    void WriteString(const char* Name, const std::string& Value);
    void WriteStrings(const char* Name, const std::vector<std::string>& Values);

    bool Has(const char* Name) const;
    /// A scalar (or one-element) number; Fail when it is missing, not a number of T's class, or
    /// holds more than one value.
    template <class T>
    T Read(const char* Name) const
    {
        T value{};
        ReadRaw(Name, TTypeOf<T>::Mem(), &value, 1, true);
        return value;
    }
    /// A one-dimensional array of exactly Count values (any Count when Count is npos).
    template <class T>
    std::vector<T> ReadArray(const char* Name, size_t Count = npos) const
    {
        const size_t n = ArrayLength(Name, Count);
        std::vector<T> values(n);
        ReadRaw(Name, TTypeOf<T>::Mem(), values.data(), n, false);
        return values;
    }
    /// A string (variable or fixed length).
    std::string ReadString(const char* Name) const;
    std::vector<std::string> ReadStrings(const char* Name, size_t Count = npos) const;

    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    void WriteRaw(const char* Name, hid_t FileType, hid_t MemType, const void* Data, const hsize_t* Length);
    void ReadRaw(const char* Name, hid_t MemType, void* Data, size_t Count, bool Scalar) const;
    size_t ArrayLength(const char* Name, size_t Count) const;
    std::vector<std::string> ReadText(const char* Name, size_t Count, bool Scalar) const;
    std::string Where(const char* Name) const { return FWhere + "/" + Name; }

    hid_t FObject;
    std::string FFile;
    std::string FWhere;
};

}  // namespace vexa::hdf5
