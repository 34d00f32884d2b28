#pragma once

// What every codec of the record codec shares: the Codec<Type> template the
// others specialise, the out-of-line readers (codec.cpp), and the concepts
// that tell declared records, enumerations and unions apart. Include
// "core/serde/codec.h" (or serde.h) to read and write; this header alone has
// no codec for any type.

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/serde/describe.h"
#include "core/serde/error.h"
#include "core/serde/sink.h"
#include "core/serde/value.h"
#include "core/time.h"

namespace corvexa::core::serde {
using core::Timestamp;

template <class Type>
struct Codec;

// ---------------------------------------------------------------------------
// Out-of-line pieces shared by all instantiations (codec.cpp).
namespace detail {

inline constexpr std::size_t npos = static_cast<std::size_t>(-1);

bool read_bool(const Value& v, bool& out, ReadContext& ctx);
bool read_unsigned(const Value& v, std::uint64_t max, std::string_view name, std::uint64_t& out,
                   ReadContext& ctx);
bool read_signed(const Value& v, std::int64_t min, std::int64_t max, std::string_view name,
                 std::int64_t& out, ReadContext& ctx);
bool read_float(const Value& v, std::string_view name, double& out, ReadContext& ctx);
bool read_string(const Value& v, std::string& out, ReadContext& ctx);
// A string as a path ("invalid type: {found}, expected path string").
bool read_path(const Value& v, std::filesystem::path& out, ReadContext& ctx);
bool read_timestamp(const Value& v, Timestamp& out, ReadContext& ctx);
bool read_any(const Value& v, Value& out, ReadContext& ctx);
// The text of a map key that names an entry of a string-keyed map.
bool read_key(const Value& key, std::string& out, ReadContext& ctx);
// The text of a string-like value for a parser of its own (UUIDs, say).
bool read_text(const Value& v, std::string_view& out, ReadContext& ctx);

// Which field a map key names: a string (or MessagePack bin) by key or legacy
// key, an integer in an unsigned form by position; npos for a key no field
// has. False, with the error recorded, for a key of another kind (an integer
// in a signed form included).
bool match_field_key(const Value& key, std::span<const std::string_view> keys,
                     std::span<const std::string_view> legacy, std::size_t& index, ReadContext& ctx);

// The head of an externally tagged value (also every enumeration): a plain
// name, a one-entry map {name: payload}, or (MessagePack) a position.
// `payload` is null for the plain forms.
bool read_external_head(const Value& v, std::span<const std::string_view> names, std::size_t& index,
                        const Value*& payload, ReadContext& ctx);
// The same where names and positions differ (an enumeration with more
// spellings than values): a text is looked up in `names`, a position must lie
// below `positions`; `by_position` says which one `index` is.
bool read_external_head(const Value& v, std::span<const std::string_view> names, std::size_t positions,
                        std::size_t& index, bool& by_position, const Value*& payload, ReadContext& ctx);
// The payload of a unit variant in map form: null, or in TOML (which has no
// null) an empty table or an empty array ("expected empty table", "expected
// empty array", "expected table, found integer").
bool check_unit_payload(const Value& payload, ReadContext& ctx);

// The TOML name of a value's type: "string", "integer", "float", "boolean",
// "datetime", "array", "table".
std::string_view toml_type_name(const Value& v);

// TOML text only: the table of a struct variant may hold only the variant's
// fields; any other key fails the read, before any field is read, with
// "unexpected keys in table: {keys}, available keys: {fields}" (the unknown
// keys sorted, the fields in declaration order, each list joined by ", ").
bool check_struct_variant_keys(const Map& entries, std::span<const std::string_view> keys,
                               std::span<const std::string_view> legacy, ReadContext& ctx);

// The tag of an internally tagged value: the `tag_key` entry of a map (its
// position in `tag_entry`) or the first element of an array, naming an
// alternative by tag or position; `other` (or npos) takes every unknown tag.
bool read_internal_tag(const Value& v, std::string_view tag_key, std::span<const std::string_view> tags,
                       std::size_t other, std::string_view union_name, std::size_t& alternative,
                       std::size_t& tag_entry, ReadContext& ctx);

bool untagged_mismatch(const Value& v, std::string_view union_name, ReadContext& ctx);

// MessagePack readers take binary data where a sequence is expected: one
// unsigned integer element per byte.
inline bool bytes_read_as_sequence(const Value& v, const ReadContext& ctx) {
  return v.kind() == Kind::Binary && ctx.source() == Source::MessagePack;
}
Value bytes_as_sequence(const Value& v);

template <class Description>
struct is_record : std::false_type {};
template <class Class, class... Fields>
struct is_record<Record<Class, Fields...>> : std::true_type {};
template <class Description>
struct is_enumeration : std::false_type {};
template <class Enum, std::size_t Count, std::size_t SpellingCount>
struct is_enumeration<Enumeration<Enum, Count, SpellingCount>> : std::true_type {};
template <class Description>
struct is_union : std::false_type {};
template <class Holder, class Variant, class... Alternatives>
struct is_union<Union<Holder, Variant, Alternatives...>> : std::true_type {};

}  // namespace detail

// ---------------------------------------------------------------------------
// Declared types.

template <class Type>
concept Described = requires { serde_describe(Tag<Type>{}); };

template <class Type>
inline constexpr auto description = serde_describe(Tag<Type>{});

template <class Type>
concept DescribedRecord = Described<Type> && detail::is_record<std::remove_cvref_t<decltype(description<Type>)>>::value;
template <class Type>
concept DescribedEnumeration =
    Described<Type> && detail::is_enumeration<std::remove_cvref_t<decltype(description<Type>)>>::value;
template <class Type>
concept DescribedUnion = Described<Type> && detail::is_union<std::remove_cvref_t<decltype(description<Type>)>>::value;

}  // namespace corvexa::core::serde
