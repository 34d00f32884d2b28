/*
 * Reads and writes a variant member by its declared description, with the tagging style chosen at
 * compile time. For tagged unions, reading first finds the alternative's index from the tag, then
 * dispatch() turns that runtime index into a type, and the chosen alternative is emplaced and
 * filled in place. Untagged unions instead try the alternatives in declaration order. Writing goes
 * from the held type back to its index and emits the matching form. The name, tag and description
 * tables share one index order, which ties these steps together.
 */
#pragma once

// The codec of declared unions: externally tagged, internally tagged and
// untagged alternatives held in a std::variant member.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/serde/codec_common.h"
#include "core/serde/record_codec.h"

namespace corvexa::core::serde {

// Unions.
template <class Holder>
struct UnionCodec {
  static constexpr const auto& desc = description<Holder>;
  using Alternatives = std::remove_cvref_t<decltype(desc.alternatives)>;
  static constexpr std::size_t alternative_count = std::tuple_size_v<Alternatives>;
  template <std::size_t Index>
  using AlternativeAt = typename std::tuple_element_t<Index, Alternatives>::Type;

  // Declared names, used to label errors; the tags below are the texts that appear in the data.
  static constexpr std::array<std::string_view, alternative_count> names = []<std::size_t... Index>(std::index_sequence<Index...>) {
    return std::array<std::string_view, alternative_count>{std::get<Index>(desc.alternatives).name...};
  }(std::make_index_sequence<alternative_count>{});
  static constexpr std::array<std::string_view, alternative_count> tags = []<std::size_t... Index>(std::index_sequence<Index...>) {
    return std::array<std::string_view, alternative_count>{std::get<Index>(desc.alternatives).wire()...};
  }(std::make_index_sequence<alternative_count>{});
  // Index of the alternative marked `other`, or npos when there is none. The fold visits every
  // alternative, so the last one marked would win.
  static constexpr std::size_t other = [] {
    std::size_t found = detail::npos;
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      ((std::get<Index>(desc.alternatives).other ? (found = Index, 0) : 0), ...);
    }(std::make_index_sequence<alternative_count>{});
    return found;
  }();

  // True for alternatives that carry no data: std::monostate, or a record whose codec says it is a
  // unit. Reading and writing both ask this, so they agree on which alternatives travel as a bare
  // tag.
  template <std::size_t Index>
  static constexpr bool unit_alternative() {
    if constexpr (std::is_same_v<AlternativeAt<Index>, std::monostate>) {
      return true;
    } else if constexpr (DescribedRecord<AlternativeAt<Index>>) {
      return RecordCodec<AlternativeAt<Index>>::is_unit;
    } else {
      return false;
    }
  }

  static bool read(const Value& v, Holder& out, ReadContext& ctx) {
    auto& variant = out.*(desc.access);
    if constexpr (desc.tagging == Tagging::Internal) {
      std::size_t alt, tag_entry;
      // alt and tag_entry start uninitialized and are used only after this succeeds.
      if (!detail::read_internal_tag(v, desc.tag_key, tags, other, desc.name, alt, tag_entry, ctx)) return false;
      return dispatch(alt, [&]<std::size_t Index>() {
        using Chosen = AlternativeAt<Index>;
        static_assert(DescribedRecord<Chosen>, "alternatives of an internally tagged union are records");
        // emplace destroys whatever the variant held, so a read that fails later leaves a partly
        // filled alternative, not the old value.
        Chosen& a = variant.template emplace<Chosen>();
        const RecordLabel label{desc.name, names[Index]};
        if (v.is_map()) return RecordCodec<Chosen>::read_named(v, v.as_map(), tag_entry, a, ctx);
        // In array form the first element is the tag, so the fields start at the second: [tag, 1,
        // 2] passes 1 and 2 to the record reader.
        return RecordCodec<Chosen>::read_positional(v, std::span<const Value>(v.as_array()).subspan(1), a, ctx, label);
      });
    } else if constexpr (desc.tagging == Tagging::External) {
      std::size_t alt;
      const Value* payload;
      if (!detail::read_external_head(v, tags, alt, payload, ctx)) return false;
      return dispatch(alt, [&]<std::size_t Index>() {
        using Chosen = AlternativeAt<Index>;
        if constexpr (unit_alternative<Index>()) {
          variant.template emplace<Chosen>();
          // A unit alternative may come with no payload; one that is present must still pass the
          // check.
          return payload == nullptr || detail::check_unit_payload(*payload, ctx);
        } else {
          if (payload == nullptr) {
            return ctx.invalid_type_named(v, "unit variant",
                                          DescribedRecord<Chosen> ? "struct variant" : "newtype variant");
          }
          Chosen& a = variant.template emplace<Chosen>();
          bool ok;
          if constexpr (DescribedRecord<Chosen>) {
            ok = read_struct_variant<Chosen>(*payload, a, ctx, RecordLabel{desc.name, names[Index]});
          } else {
            ok = Codec<Chosen>::read(*payload, a, ctx);
          }
          // The tag joins the error path only on failure, after the inner read has reported its
          // own part.
          if (!ok) ctx.push_key(tags[Index]);
          return ok;
        }
      });
    } else {
      // Every alternative but the last is tried quietly; the last one is
      // read for real (it may take strings out of the tree), and its error
      // gives way to the union's own.
      const bool matched = [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        // The earlier mode is saved and restored, not just cleared, so an untagged union nested
        // inside another's trial stays quiet.
        const bool was_probing = ctx.probing();
        ctx.set_probing(true);
        // The fold stops at the first success, so declaration order decides when a value fits
        // several alternatives. Each emplace discards what the failed try before it left behind.
        // With a single alternative the fold is empty and gives false, and the read below does all
        // the work.
        const bool found = ((Codec<AlternativeAt<Index>>::read(v, variant.template emplace<AlternativeAt<Index>>(), ctx)) || ...);
        ctx.set_probing(was_probing);
        return found;
      }(std::make_index_sequence<alternative_count - 1>{});
      if (matched || Codec<AlternativeAt<alternative_count - 1>>::read(v, variant.template emplace<AlternativeAt<alternative_count - 1>>(), ctx)) return true;
      return detail::untagged_mismatch(v, desc.name, ctx);
    }
  }

  static void write(const Holder& v, Sink& sink) {
    const auto& variant = v.*(desc.access);
    // Selection is by type, so each alternative's type must occur exactly once in the variant.
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      (void)((std::holds_alternative<AlternativeAt<Index>>(variant) && (write_alternative<Index>(std::get<AlternativeAt<Index>>(variant), sink), true)) ||
             ...);
    }(std::make_index_sequence<alternative_count>{});
  }

 private:
  // The fields of an externally tagged struct variant: a map, or (not in
  // JSON) an array in declaration order. In TOML text the map may hold only
  // the variant's fields.
  template <class Chosen>
  static bool read_struct_variant(const Value& payload, Chosen& a, ReadContext& ctx, const RecordLabel& label) {
    if (payload.is_array() && ctx.source() == Source::Json) return ctx.invalid_type(payload, label);
    // Done ahead of read_as() and for TOML maps only; maps from other sources go straight to the
    // record reader.
    if (payload.is_map() && ctx.source() == Source::Toml &&
        !detail::check_struct_variant_keys(payload.as_map(), RecordCodec<Chosen>::keys, RecordCodec<Chosen>::legacy_keys, ctx)) {
      return false;
    }
    return RecordCodec<Chosen>::read_as(payload, a, ctx, label);
  }

  // Calls fn.template operator()<Index>() for the alternative at runtime position `index`.
  template <class Visit>
  static bool dispatch(std::size_t index, Visit&& fn) {
    // Compares `index` with each position until one matches: index 2 tests 0, 1 and 2, then stops.
    // The trailing `true` ends the search even when fn returns false, and ok carries fn's answer
    // out. An index past the last alternative calls nothing and returns false.
    return [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      bool ok = false;
      (void)((index == Index && (ok = fn.template operator()<Index>(), true)) || ...);
      return ok;
    }(std::make_index_sequence<alternative_count>{});
  }

  // The counterpart of read(). Internal tagging hands the tag to the record writer; external
  // tagging writes a bare tag string for a unit and a one-entry map from tag to payload otherwise;
  // untagged writes the payload alone.
  template <std::size_t Index>
  static void write_alternative(const AlternativeAt<Index>& a, Sink& sink) {
    if constexpr (desc.tagging == Tagging::Internal) {
      RecordCodec<AlternativeAt<Index>>::write_tagged(a, sink, desc.tag_key, tags[Index]);
    } else if constexpr (desc.tagging == Tagging::External) {
      if constexpr (unit_alternative<Index>()) {
        sink.string(tags[Index]);
      } else {
        sink.begin_map(1);
        sink.string(tags[Index]);
        Codec<AlternativeAt<Index>>::write(a, sink);
        sink.end_map();
      }
    } else {
      Codec<AlternativeAt<Index>>::write(a, sink);
    }
  }
};

template <class Holder>
  requires DescribedUnion<Holder>
struct Codec<Holder> : UnionCodec<Holder> {};

}  // namespace corvexa::core::serde
