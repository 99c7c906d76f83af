/*
 * Builds the HDF5 compound types of the blocks table row from one table, Members, paired by index
 * with the names in BlockRowMembers. The file type packs the members one after another with their
 * file types. The memory type places them at TBlockRow's own offsets with native types, so HDF5
 * converts member by member, by name, on read and write. BlockRowOf fills a row from a block
 * header plus the row's position in the samples.
 */
#include "Hdf5Layout.h"

#include <cstddef>

namespace vexa {

TBlockRow BlockRowOf(const TBlockHeader& h, uint64_t Row)
{
    // Aggregate initialization follows TBlockRow's declaration order, so the header fields must be
    // listed in that order, with Row from the argument in second place.
    return TBlockRow{h.Sequence,    Row,           h.FirstFrame,     h.Frames,          h.Flags,
                     h.LostSamplesBefore, h.HostMonotonicNs, h.HostRealtimeNs, h.RateHz, h.Ppm,
                     h.PpmUncertainty, h.T0MonotonicNs, h.T0RealtimeNs, h.T0UncertaintyNs};
}

namespace hdf5 {

namespace {

// Each entry gives a member's offset in TBlockRow and the functions that return its HDF5 type in
// memory and in the file.
struct TMember {
    size_t Offset;
    hid_t (*Mem)();
    hid_t (*File)();
};

template <class T>
constexpr TMember MemberOf(size_t Offset)
{
    return {Offset, &TTypeOf<T>::Mem, &TTypeOf<T>::File};
}

// The entries must follow BlockRowMembers' order, because a member's name and type are paired only
// by their index.
const TMember Members[] = {
    MemberOf<uint64_t>(offsetof(TBlockRow, Sequence)),
    MemberOf<uint64_t>(offsetof(TBlockRow, Row)),
    MemberOf<uint64_t>(offsetof(TBlockRow, FirstFrame)),
    MemberOf<uint32_t>(offsetof(TBlockRow, Frames)),
    MemberOf<uint32_t>(offsetof(TBlockRow, Flags)),
    MemberOf<uint64_t>(offsetof(TBlockRow, LostSamplesBefore)),
    MemberOf<int64_t>(offsetof(TBlockRow, HostMonotonicNs)),
    MemberOf<int64_t>(offsetof(TBlockRow, HostRealtimeNs)),
    MemberOf<double>(offsetof(TBlockRow, RateHz)),
    MemberOf<double>(offsetof(TBlockRow, Ppm)),
    MemberOf<double>(offsetof(TBlockRow, PpmUncertainty)),
    MemberOf<int64_t>(offsetof(TBlockRow, T0MonotonicNs)),
    MemberOf<int64_t>(offsetof(TBlockRow, T0RealtimeNs)),
    MemberOf<double>(offsetof(TBlockRow, T0UncertaintyNs)),
};
// This catches a difference in count between the two tables, not one in order.
static_assert(std::size(Members) == std::size(BlockRowMembers));

}  // namespace

THandle BlockRowFileType(const std::string& File)
{
    // The packed size is the sum of the members' file sizes, with no padding between them.
    size_t size = 0;
    for (const TMember& m : Members) size += H5Tget_size(m.File());
    THandle type = Type(H5Tcreate(H5T_COMPOUND, size), File, "cannot make the blocks table's type");
    size_t offset = 0;
    for (size_t i = 0; i < std::size(Members); ++i) {
        Check(H5Tinsert(type.Id(), BlockRowMembers[i], offset, Members[i].File()), File,
              "cannot make the blocks table's type");
        // Each member starts where the one before it ends.
        offset += H5Tget_size(Members[i].File());
    }
    return type;
}

THandle BlockRowMemType(const std::string& File)
{
    // sizeof(TBlockRow) includes any padding, and the offsetof values place each member exactly
    // where the struct has it.
    THandle type = Type(H5Tcreate(H5T_COMPOUND, sizeof(TBlockRow)), File, "cannot make the blocks table's type");
    for (size_t i = 0; i < std::size(Members); ++i)
        Check(H5Tinsert(type.Id(), BlockRowMembers[i], Members[i].Offset, Members[i].Mem()), File,
              "cannot make the blocks table's type");
    return type;
}

}  // namespace hdf5

}  // namespace vexa
