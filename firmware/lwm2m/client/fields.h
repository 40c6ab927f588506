// Handlers for the built-in objects, whose resources are mostly plain fields of an entry.
#pragma once

#include <concepts>
#include <type_traits>
#include <utility>

#include "lwm2m/client/core.h"

namespace lwm2m {

inline Lwm2mCoreContext& core_of(const Call& call) { return Lwm2mClient_GetCore(call.client); }

// The entry of the call's instance, or null.
template <typename Entry>
Entry* entry_of(Vector<Entry>& entries, const Call& call) {
  return entries.find_if([&](const Entry& entry) { return entry.instance == call.path.instance; });
}

// The core then clears what the object store and the object tree hold below the instance.
template <typename Entry>
Code erase_entry(Vector<Entry>& entries, const Call& call) {
  CORE_DEBUG("Calling ObjectStore_Delete for %d/%d", IDS2(call.path));
  entries.erase_if([&](const Entry& entry) { return entry.instance == call.path.instance; });
  return Code::kDeleted;
}

// A resource with this as its create handler has instances only once they are written, so a value
// file holds nothing that was merely a default.
inline Code accept_creation(const Call&) { return Code::kCreated; }

template <std::integral T>
Code read_field(T field, Value& out) {
  return std::same_as<T, bool> ? out.set_boolean(field) : out.set_integer(field);
}

template <size_t N>
Code read_field(const util::FixedText<N>& field, Value& out) {
  return out.set_text(field);
}

// A value that the field cannot hold is refused, and the field stays as it was.
template <std::integral T>
Code write_field(T& field, ValueView value) {
  const auto integer = value.integer();
  if (!integer) return Code::kBadRequest;
  const T narrowed = static_cast<T>(*integer);
  // Negative numbers pass into unsigned 32-bit fields: -1 is the usual way to say "for ever".
  const bool wraps = std::same_as<T, uint32_t> && *integer == static_cast<int32_t>(*integer);
  if (narrowed != *integer && !wraps && !std::same_as<T, bool>) return Code::kBadRequest;
  field = narrowed;
  return Code::kChanged;
}

template <size_t N>
Code write_field(util::FixedText<N>& field, ValueView value) {
  if (value.size() > N) return Code::kBadRequest;
  field.assign(value.text());
  return Code::kChanged;
}

// Binds handlers to the entry of the call's instance in one of the core's lists.
template <typename Entry, Vector<Entry> Lwm2mCoreContext::*kList>
struct EntryHandlers {
  static Entry* find(const Call& call) { return entry_of(core_of(call).*kList, call); }

  // Makes a handler of a function that takes the entry before the handler's own arguments.
  template <auto kFunction, typename Argument>
  static Code with_entry(const Call& call, Argument argument) {
    Entry* entry = find(call);
    return entry ? kFunction(*entry, call, argument) : Code::kNotFound;
  }

  template <auto kField>
  static Code get(Entry& entry, const Call&, Value& out) {
    return read_field(entry.*kField, out);
  }

  template <auto kField>
  static Code set(Entry& entry, const Call&, ValueView value) {
    return write_field(entry.*kField, value);
  }

  // Whether the field would take the value, asked of a copy of it.
  template <auto kField>
  static Code check_field(const Call&, ValueView value) {
    std::remove_cvref_t<decltype(std::declval<Entry&>().*kField)> copy{};
    const Code code = write_field(copy, value);
    return succeeded(code) ? Code::kOk : code;
  }

  // Whether kSet would take the value, asked of a copy of the entry; of a new one while a Create
  // or a bootstrap has yet to make it. For setters that change nothing but their entry.
  template <auto kSet>
  static Code check_on_copy(const Call& call, ValueView value) {
    const Entry* entry = find(call);
    Entry copy = entry ? *entry : Entry{.instance = call.path.instance};
    const Code code = kSet(copy, call, value);
    return succeeded(code) ? Code::kOk : code;
  }

  // `kCheck` is asked before each write (see CheckHandler): it must judge the value as `kSet`
  // would, and change nothing.
  template <auto kGet, auto kSet, CheckHandler kCheck = nullptr>
  static constexpr ResourceHandlers custom() {
    return {.read = with_entry<kGet, Value&>,
            .write = with_entry<kSet, ValueView>,
            .check = kCheck,
            .create = accept_creation};
  }

  // A field that is read as it is, and written by `kSet` or as it is. Unless `kSet` takes the
  // value in another form, the check of whether the field holds it serves.
  template <auto kField, auto kSet = set<kField>, CheckHandler kCheck = check_field<kField>>
  static constexpr ResourceHandlers field() {
    return custom<get<kField>, kSet, kCheck>();
  }

  template <auto kRun>
  static constexpr ResourceHandlers action() {
    return {.execute = with_entry<kRun, util::Bytes>, .create = accept_creation};
  }
};

}  // namespace lwm2m
