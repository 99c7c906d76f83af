/*
 * Wraps the HDF5 C calls used by the recorder so that each one is checked. Each id is taken over
 * by a THandle together with its close function, so it is released when the handle goes. Any
 * failure throws ERecordingError naming the file, the step and the innermost HDF5 error
 * descriptions. TAttributes writes and reads the attributes of one object (FObject, named FFile in
 * messages), checking shape, type and size before reading. TQuietErrors turns off HDF5's own error
 * printing for as long as it lives.
 */
#include "Hdf5Support.h"

#include <algorithm>

#include "RecordingTypes.h"

namespace vexa::hdf5 {

namespace {

/// Attributes are small by nature; a file that claims more is refused before anything is
/// allocated for it.
constexpr size_t MaxAttributeValues = 1u << 20;
// Caps the bytes read for one attribute of fixed-length strings (count times string size). It is
// checked as size > MaxTextBytes / n so the product cannot overflow.
constexpr size_t MaxTextBytes = 16u << 20;

// H5Ewalk2 callback: each non-empty description is appended to the vector passed as Data.
// Returning 0 lets the walk go on to the next entry.
herr_t CollectMessage(unsigned, const H5E_error2_t* Error, void* Data)
{
    auto& messages = *static_cast<std::vector<std::string>*>(Data);
    if (Error->desc != nullptr && *Error->desc != '\0') messages.emplace_back(Error->desc);
    return 0;
}

// A UTF-8 variable-length string type. It is used both as the file type of string attributes and
// as the memory type for reading them back, so reads come back as an array of char pointers.
THandle VariableString()
{
    THandle type(H5Tcopy(H5T_C_S1), H5Tclose);
    H5Tset_size(type.Id(), H5T_VARIABLE);
    H5Tset_cset(type.Id(), H5T_CSET_UTF8);
    return type;
}

}  // namespace

// Saves the current automatic error handler and its data, then switches it off, so errors stay on
// the stack for Fail instead of being printed. The destructor puts the saved pair back, so nested
// instances unwind in reverse order.
TQuietErrors::TQuietErrors()
{
    H5Eget_auto2(H5E_DEFAULT, &FFunc, &FData);
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

TQuietErrors::~TQuietErrors() { H5Eset_auto2(H5E_DEFAULT, FFunc, FData); }

void Fail(const std::string& File, const std::string& What)
{
    std::vector<std::string> messages;
    // Walking downward goes from the API call inward, so the last entries are the innermost ones.
    // The stack is cleared afterwards so the next failure does not report these entries again.
    H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, CollectMessage, &messages);
    H5Eclear2(H5E_DEFAULT);
    std::string text = File + ": " + What;
    if (!messages.empty()) {
        // The innermost two say what went wrong; the outer ones only which call failed.
        const size_t from = messages.size() > 2 ? messages.size() - 2 : 0;
        text += " (HDF5: ";
        for (size_t i = from; i < messages.size(); ++i) text += (i == from ? "" : "; ") + messages[i];
        text += ")";
    }
    throw ERecordingError(text);
}

// Fail never returns, so a negative id throws and only a valid id gets wrapped.
THandle Check(hid_t Id, THandle::TClose Close, const std::string& File, const std::string& What)
{
    if (Id < 0) Fail(File, What);
    return THandle(Id, Close);
}

void Check(herr_t Status, const std::string& File, const std::string& What)
{
    if (Status < 0) Fail(File, What);
}

// Each wrapper pairs an HDF5 open or create call with the close function that matches its kind of
// object.
THandle Group(hid_t Id, const std::string& File, const std::string& What) { return Check(Id, H5Gclose, File, What); }
THandle Dataset(hid_t Id, const std::string& File, const std::string& What) { return Check(Id, H5Dclose, File, What); }
THandle Space(hid_t Id, const std::string& File, const std::string& What) { return Check(Id, H5Sclose, File, What); }
THandle Type(hid_t Id, const std::string& File, const std::string& What) { return Check(Id, H5Tclose, File, What); }
THandle Plist(hid_t Id, const std::string& File, const std::string& What) { return Check(Id, H5Pclose, File, What); }
THandle Attribute(hid_t Id, const std::string& File, const std::string& What) { return Check(Id, H5Aclose, File, What); }

// A null Length writes a scalar; otherwise it writes a one-dimensional array of *Length values,
// with Data holding that many values of MemType.
void TAttributes::WriteRaw(const char* Name, hid_t FileType, hid_t MemType, const void* Data, const hsize_t* Length)
{
    const std::string what = "cannot write attribute " + Where(Name);
    const htri_t exists = H5Aexists(FObject, Name);
    Check(exists, FFile, what);
    THandle attribute;
    if (exists > 0) {
        attribute = Attribute(H5Aopen(FObject, Name, H5P_DEFAULT), FFile, what);
        // Overwritten in place only when it holds as many values of the same type.
        THandle space = Space(H5Aget_space(attribute.Id()), FFile, what);
        THandle type = Type(H5Aget_type(attribute.Id()), FFile, what);
        const hssize_t points = H5Sget_simple_extent_npoints(space.Id());
        // H5Tequal returns a negative value on error, so <= 0 treats both an error and a different
        // type as a mismatch. The handle is reset before deleting so the attribute is no longer
        // open when it is removed.
        if (points != static_cast<hssize_t>(Length != nullptr ? *Length : 1) || H5Tequal(type.Id(), FileType) <= 0) {
            attribute.Reset();
            Check(H5Adelete(FObject, Name), FFile, what);
        }
    }
    if (!attribute.Valid()) {
        THandle space = Space(Length != nullptr ? H5Screate_simple(1, Length, nullptr) : H5Screate(H5S_SCALAR), FFile, what);
        attribute = Attribute(H5Acreate2(FObject, Name, FileType, space.Id(), H5P_DEFAULT, H5P_DEFAULT), FFile, what);
    }
    // A zero-length array attribute is still created; only the write is skipped.
    if (Length != nullptr && *Length == 0) return;  // an empty array has nothing to write
    Check(H5Awrite(attribute.Id(), MemType, Data), FFile, what);
}

void TAttributes::WriteString(const char* Name, const std::string& Value)
{
    const std::string what = "cannot write attribute " + Where(Name);
    THandle type = VariableString();
    THandle space = Space(H5Screate(H5S_SCALAR), FFile, what);
    // A string attribute is always deleted and recreated rather than overwritten. An error from
    // H5Aexists counts as absent, and the create call then reports the failure.
    if (H5Aexists(FObject, Name) > 0) Check(H5Adelete(FObject, Name), FFile, what);
    THandle attribute = Attribute(H5Acreate2(FObject, Name, type.Id(), space.Id(), H5P_DEFAULT, H5P_DEFAULT), FFile, what);
    const char* text = Value.c_str();
    // For a variable-length string type the buffer is an array of char pointers, hence the address
    // of the one pointer.
    Check(H5Awrite(attribute.Id(), type.Id(), &text), FFile, what);
}

void TAttributes::WriteStrings(const char* Name, const std::vector<std::string>& Values)
{
    const std::string what = "cannot write attribute " + Where(Name);
    THandle type = VariableString();
    const hsize_t n = Values.size();
    THandle space = Space(H5Screate_simple(1, &n, nullptr), FFile, what);
    if (H5Aexists(FObject, Name) > 0) Check(H5Adelete(FObject, Name), FFile, what);
    THandle attribute = Attribute(H5Acreate2(FObject, Name, type.Id(), space.Id(), H5P_DEFAULT, H5P_DEFAULT), FFile, what);
    if (Values.empty()) return;  // an empty array has nothing to write
    std::vector<const char*> texts;
    for (const std::string& v : Values) texts.push_back(v.c_str());
    Check(H5Awrite(attribute.Id(), type.Id(), texts.data()), FFile, what);
}

bool TAttributes::Has(const char* Name) const { return H5Aexists(FObject, Name) > 0; }

size_t TAttributes::ArrayLength(const char* Name, size_t Count) const
{
    const std::string what = "cannot read attribute " + Where(Name);
    if (!Has(Name)) Fail(FFile, "attribute " + Where(Name) + " is missing");
    THandle attribute = Attribute(H5Aopen(FObject, Name, H5P_DEFAULT), FFile, what);
    THandle space = Space(H5Aget_space(attribute.Id()), FFile, what);
    const int rank = H5Sget_simple_extent_ndims(space.Id());
    const hssize_t points = H5Sget_simple_extent_npoints(space.Id());
    if (rank != 1 || points < 0) Fail(FFile, "attribute " + Where(Name) + " is not a one-dimensional array");
    const auto n = static_cast<size_t>(points);
    // npos accepts any length. The size cap is checked after the count, so a wrong count is
    // reported first.
    if (Count != npos && n != Count)
        Fail(FFile, "attribute " + Where(Name) + " holds " + std::to_string(n) + " values where " +
                        std::to_string(Count) + " are expected");
    if (n > MaxAttributeValues) Fail(FFile, "attribute " + Where(Name) + " holds too many values");
    return n;
}

void TAttributes::ReadRaw(const char* Name, hid_t MemType, void* Data, size_t Count, bool Scalar) const
{
    const std::string what = "cannot read attribute " + Where(Name);
    if (!Has(Name)) Fail(FFile, "attribute " + Where(Name) + " is missing");
    THandle attribute = Attribute(H5Aopen(FObject, Name, H5P_DEFAULT), FFile, what);
    THandle type = Type(H5Aget_type(attribute.Id()), FFile, what);
    // Only the class is compared (integer or float), not the exact type, so HDF5 converts, for
    // example, a stored int32 into the caller's int64 on read.
    if (H5Tget_class(type.Id()) != H5Tget_class(MemType))
        Fail(FFile, "attribute " + Where(Name) + " has the wrong type (" +
                        (H5Tget_class(MemType) == H5T_INTEGER ? "an integer" : "a floating-point number") +
                        " is expected)");
    THandle space = Space(H5Aget_space(attribute.Id()), FFile, what);
    const hssize_t points = H5Sget_simple_extent_npoints(space.Id());
    // A scalar may be stored as a true scalar or as a one-element array; anything else is refused.
    if (Scalar && (points != 1 || H5Sget_simple_extent_ndims(space.Id()) > 1))
        Fail(FFile, "attribute " + Where(Name) + " is not a single value");
    // An array with the wrong number of values is reported only with the generic "cannot read"
    // message.
    if (!Scalar && points != static_cast<hssize_t>(Count)) Fail(FFile, what);
    if (Count == 0) return;
    Check(H5Aread(attribute.Id(), MemType, Data), FFile, what);
}

std::vector<std::string> TAttributes::ReadText(const char* Name, size_t Count, bool Scalar) const
{
    const std::string what = "cannot read attribute " + Where(Name);
    if (!Has(Name)) Fail(FFile, "attribute " + Where(Name) + " is missing");
    THandle attribute = Attribute(H5Aopen(FObject, Name, H5P_DEFAULT), FFile, what);
    THandle type = Type(H5Aget_type(attribute.Id()), FFile, what);
    if (H5Tget_class(type.Id()) != H5T_STRING) Fail(FFile, "attribute " + Where(Name) + " is not a string");
    THandle space = Space(H5Aget_space(attribute.Id()), FFile, what);
    const int rank = H5Sget_simple_extent_ndims(space.Id());
    const hssize_t points = H5Sget_simple_extent_npoints(space.Id());
    if (points < 0 || rank < 0 || rank > 1 || (Scalar && points != 1) || (!Scalar && rank != 1))
        Fail(FFile, "attribute " + Where(Name) + (Scalar ? " is not a single string" : " is not an array of strings"));
    const auto n = static_cast<size_t>(points);
    if (Count != npos && n != Count)
        Fail(FFile, "attribute " + Where(Name) + " holds " + std::to_string(n) + " strings where " +
                        std::to_string(Count) + " are expected");
    if (n > MaxAttributeValues) Fail(FFile, "attribute " + Where(Name) + " holds too many strings");
    std::vector<std::string> texts;
    // An empty array returns before any type is inspected or buffer sized.
    if (n == 0) return texts;

    const htri_t variable = H5Tis_variable_str(type.Id());
    Check(variable, FFile, what);
    if (variable > 0) {
        THandle memType = VariableString();
        std::vector<char*> raw(n, nullptr);
        // HDF5 allocates each string; they are copied into std::string, a null pointer becomes
        // empty, and H5Dvlen_reclaim frees the allocations.
        Check(H5Aread(attribute.Id(), memType.Id(), raw.data()), FFile, what);
        for (char* t : raw) texts.emplace_back(t != nullptr ? t : "");
        H5Dvlen_reclaim(memType.Id(), space.Id(), H5P_DEFAULT, raw.data());
        return texts;
    }
    const size_t size = H5Tget_size(type.Id());
    // n is at least 1 here, since empty arrays returned above. For example, three strings of size
    // 8 give a 24-byte buffer.
    if (size == 0 || size > MaxTextBytes / n) Fail(FFile, "attribute " + Where(Name) + " is too long");
    THandle memType = Type(H5Tcopy(H5T_C_S1), FFile, what);
    Check(H5Tset_size(memType.Id(), size), FFile, what);
    std::vector<char> raw(n * size);
    Check(H5Aread(attribute.Id(), memType.Id(), raw.data()), FFile, what);
    for (size_t i = 0; i < n; ++i) {
        const char* begin = raw.data() + i * size;
        // A fixed-length string may fill its whole slot without a NUL, so the copy stops at the
        // first NUL or at size bytes.
        texts.emplace_back(begin, std::find(begin, begin + size, '\0'));
    }
    return texts;
}

// Count 1 with Scalar guarantees exactly one element, so front() always has a value to return.
std::string TAttributes::ReadString(const char* Name) const { return ReadText(Name, 1, true).front(); }

std::vector<std::string> TAttributes::ReadStrings(const char* Name, size_t Count) const
{
    return ReadText(Name, Count, false);
}

}  // namespace vexa::hdf5
