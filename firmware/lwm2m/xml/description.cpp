/*
 * Reads an object description from XML text and writes one back in the same layout. The reader
 * makes a single pass: each step consumes one piece at the current position, open elements go on a
 * stack, and text elements are read whole and stored at once. A resource gathers in a scratch
 * record until its Item closes, and then goes into the list, which stays sorted by id. The writer
 * builds whole lines for a sink and remembers the first failure. Both directions share the entity
 * table and the text tables, so a change to either table affects reading and writing alike.
 */
#include "lwm2m/xml/description.h"

#include <algorithm>
#include <array>

#include "lwm2m/common/log.h"
#include "util/text.h"

namespace lwm2m::xml {
namespace {

// The position of a text is the numeric value of its DescriptionType, since type_text and
// type_named cast between the two. Reordering entries or inserting one in the middle would change
// the meaning of types already stored.
constexpr std::string_view kTypeTexts[] = {
    "String", "Integer",          "Float",   "Boolean", "Opaque", "Time",
    "Objlnk", "Unsigned Integer", "Corelnk",
};
// Indexed by the value of DescriptionOperations, under the same rule as the table above.
constexpr std::string_view kOperationTexts[] = {"R", "W", "RW", "E"};

// The scans for tag and attribute names spell out these same six characters beside their own
// delimiters, so a change here has to be made there too.
constexpr std::string_view kBlanks = " \t\n\v\f\r";
// Exclusive bound for object and resource ids: 65534 is accepted, 65535 is refused.
constexpr uint32_t kMaxId = 65535;

bool is_blank(char character) { return kBlanks.find(character) != std::string_view::npos; }

// ---- Reading

// What a tag of the vocabulary fills in.
enum class Sets : uint8_t {
  // The tag is recognised but stores nothing. Recognition still matters for a text element, whose
  // content is then read as one piece and dropped rather than walked as markup.
  kNothing,
  kName,
  kObjectDescription,
  kObjectId,
  kUrn,
  kLwm2mVersion,
  kObjectVersion,
  kMultipleInstances,
  kMandatory,
  kResources,
  kItemId,
  kOperations,
  kType,
  kRange,
  kUnits,
  kResourceDescription,
};

struct Tag {
  // Compared with the raw text from "<" onwards, before the tag is split up, which is why a prefix
  // can reach into the attributes, as "<Item ID" does.
  std::string_view prefix;
  // A text element is read whole, up to "</" + element + ">"; an open tag is one piece.
  std::string_view element;
  bool text_element;
  Sets sets;
};

// The first entry whose prefix begins a tag takes it, so "<LWM2MVersion" comes before "<LWM2M"
// and "<Description2" before "<Description".
constexpr Tag kVocabulary[] = {
    {"<Object ObjectType", "Object", false, Sets::kNothing},
    {"<Name", "Name", true, Sets::kName},
    {"<Description1", "Description1", true, Sets::kObjectDescription},
    {"<ObjectID", "ObjectID", true, Sets::kObjectId},
    {"<ObjectURN", "ObjectURN", true, Sets::kUrn},
    {"<LWM2MVersion", "LWM2MVersion", true, Sets::kLwm2mVersion},
    {"<ObjectVersion", "ObjectVersion", true, Sets::kObjectVersion},
    {"<MultipleInstances", "MultipleInstances", true, Sets::kMultipleInstances},
    {"<Mandatory", "Mandatory", true, Sets::kMandatory},
    {"<Resources", "Resources", false, Sets::kResources},
    {"<Item ID", "Item", false, Sets::kItemId},
    {"<LWM2M", "LWM2M", false, Sets::kNothing},
    {"<Operations", "Operations", true, Sets::kOperations},
    {"<Type", "Type", true, Sets::kType},
    {"<RangeEnumeration", "RangeEnumeration", true, Sets::kRange},
    {"<Units", "Units", true, Sets::kUnits},
    {"<Description2", "Description2", true, Sets::kNothing},
    {"<Description", "Description", true, Sets::kResourceDescription},
};

// Null means an unknown element. It is no error: start_tag puts such an element on the stack like
// any open tag, and its text is skipped.
const Tag* tag_for(std::string_view piece) {
  for (const Tag& tag : kVocabulary) {
    if (piece.starts_with(tag.prefix)) return &tag;
  }
  return nullptr;
}

const char* error_name(ParseError error) {
  switch (error) {
    case ParseError::kNone:
      return "NONE";
    case ParseError::kMemory:
      return "MEMORY";
    case ParseError::kUnexpectedTagEnd:
      return "UNEXPECTED_TAG_END";
    case ParseError::kSyntax:
      return "SYNTAX";
    case ParseError::kUnexpectedEndOfFile:
      return "UNEXPECTED_END_OF_FILE";
    case ParseError::kTextOutsideNode:
      return "TEXT_OUTSIDE_NODE";
    case ParseError::kUnexpectedNodeEnd:
      return "UNEXPECTED_NODE_END";
  }
  // Reached when the value is none of the enumerators above, so the log line always has a string
  // to print.
  return "UNKNOWN";
}

// Counts open elements that are on the stack at the same time. Text elements never go there, so a
// field inside LWM2M, Object, Resources and Item is read at depth 4.
constexpr size_t kMaxDepth = 16;
constexpr size_t kMaxNameLength = 64;
using ElementName = util::FixedText<kMaxNameLength>;

struct Entity {
  std::string_view name;
  char character;
};
// Used both ways: append_decoded looks up by name, append_escaped by character.
constexpr Entity kEntities[] = {
    {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},
};

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";

// Replaces the five entities, and gives character data as it stands; anything else that begins
// with "&" stays as it is.
bool append_decoded(kvax::String& out, std::string_view text) {
  // Decoded output is never scanned again, so "&amp;lt;" becomes the text "&lt;" and not "<". For
  // "a&lt;b" the rounds append "a" and "<", and then "b".
  while (!text.empty()) {
    if (text.starts_with(kCdataOpen)) {
      text.remove_prefix(kCdataOpen.size());
      // Without a closing mark find gives npos, and the minimum turns that into the rest of the
      // text. The second minimum below keeps remove_prefix within bounds in that case.
      const size_t close = std::min(text.find(kCdataClose), text.size());
      if (!out.append(text.substr(0, close))) return false;
      text.remove_prefix(std::min(close + kCdataClose.size(), text.size()));
      continue;
    }
    // npos is the largest size_t, so the minimum is the nearer of the two finds, or npos if
    // neither is there. With npos, the append below takes all that is left and the loop ends.
    const size_t amp = std::min(text.find('&'), text.find(kCdataOpen));
    if (!out.append(text.substr(0, amp))) return false;
    if (amp == std::string_view::npos) return true;
    text.remove_prefix(amp);
    if (text.starts_with(kCdataOpen)) continue;
    const auto* entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                      [&](const Entity& e) { return text.starts_with(e.name); });
    const bool known = entity != std::end(kEntities);
    if (!out.append(known ? entity->character : '&')) return false;
    // An unknown "&" is passed over alone, so what follows it is copied as ordinary text: "a & b"
    // comes out unchanged.
    text.remove_prefix(known ? entity->name.size() : 1);
  }
  return true;
}

// One pass over one file. All state lives here, so parses do not meet.
class Parser {
 public:
  // The name serves log lines alone. A null one becomes "" because it is printed with %s.
  Parser(std::string_view text, const char* name, ObjectDescription& out)
      : text_(text), name_(name ? name : ""), out_(out) {}

  // Blanks are skipped before each step, so step() begins on a character that is not blank. After
  // the last one, an element still open or an object id never seen fails the parse; empty text
  // therefore ends as kSyntax. The closing log line comes on top of the more specific one that
  // most faults have already written.
  ParseError run() {
    ParseError error = ParseError::kNone;
    while (error == ParseError::kNone && !at_end()) error = step();
    if (error == ParseError::kNone && depth_ > 0) error = ParseError::kUnexpectedEndOfFile;
    if (error == ParseError::kNone && !seen_object_id_) error = ParseError::kSyntax;
    if (error != ParseError::kNone) {
      LWM2M_ERROR("%s:%d: An error was found (%s(%d)), loading aborted...", name_, line(),
                  error_name(error), static_cast<int>(error));
    }
    return error;
  }

 private:
  bool at_end() {
    while (position_ < text_.size() && is_blank(text_[position_])) ++position_;
    return position_ >= text_.size();
  }

  // Counts newlines from the start of the text on each call. That is affordable because it is
  // called just for error messages, and it relies on position_ standing at the fault when one is
  // reported.
  int line() const {
    const auto before = text_.substr(0, std::min(position_, text_.size()));
    return 1 + static_cast<int>(std::count(before.begin(), before.end(), '\n'));
  }

  std::string_view rest() const { return text_.substr(position_); }

  ParseError syntax(const char* what, const char* detail = "") {
    LWM2M_ERROR("%s:%d: SYNTAX ERROR (%s%s)", name_, line(), what, detail);
    return ParseError::kSyntax;
  }

  // Skips what lies between `open` and `close`; a missing close is a syntax error.
  ParseError skip_section(std::string_view open, std::string_view close) {
    // The search starts after the opening mark so that its own characters can't serve as the
    // close: in "<!-->" the "-->" overlaps the opening and does not count.
    const size_t end = rest().find(close, open.size());
    if (end == std::string_view::npos) return syntax(open.data(), " not closed");
    position_ += end + close.size();
    return ParseError::kNone;
  }

  // Needs at least one character left, which at_end() has ensured, as front() on an empty view is
  // undefined. The special forms are tested before start_tag(), which would take "!--" for an
  // element name and find no name at all in "</".
  ParseError step() {
    const std::string_view here = rest();
    if (here.front() != '<') {
      if (here.front() == '>') return stray_end();
      if (depth_ == 0) return ParseError::kTextOutsideNode;
      return skip_text();
    }
    if (here.starts_with("<?")) return skip_section("<?", "?>");
    if (here.starts_with("<!--")) return skip_section("<!--", "-->");
    // Character data met here lies outside a text element, so it is dropped like other loose text,
    // and like that text it is refused at depth 0.
    if (here.starts_with("<![CDATA[")) {
      if (depth_ == 0) return ParseError::kTextOutsideNode;
      return skip_section("<![CDATA[", "]]>");
    }
    if (here.starts_with("<!DOCTYPE")) return skip_doctype();
    if (here.starts_with("</")) return end_tag();
    return start_tag();
  }

  ParseError stray_end() {
    LWM2M_ERROR("%s:%d: ERROR: Unexpected end character '>', without matching '<'!", name_, line());
    return ParseError::kSyntax;
  }

  // The text of a node that the vocabulary does not know: read and dropped.
  ParseError skip_text() {
    const size_t next = rest().find_first_of("<>");
    if (next == std::string_view::npos) return ParseError::kUnexpectedEndOfFile;
    position_ += next;
    return rest().front() == '>' ? stray_end() : ParseError::kNone;
  }

  // A declaration may hold a bracketed part with ">" inside.
  ParseError skip_doctype() {
    // In "<!DOCTYPE a [<!ENTITY b 'c'>]>" the first ">" comes at bracket count 1 and is passed
    // over; "]" brings the count to 0, and the next ">" ends the declaration.
    int brackets = 0;
    for (size_t i = position_; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '[') ++brackets;
      if (c == ']') --brackets;
      if (c == '>' && brackets <= 0) {
        position_ = i + 1;
        return ParseError::kNone;
      }
    }
    return syntax("<!DOCTYPE", " not closed");
  }

  // Closes the innermost open element. The position and the stack stay as they are until the name
  // has matched, so the errors report the line where this tag begins. End tags of text elements do
  // not come through here, as read_text_element consumes them.
  ParseError end_tag() {
    const size_t close = rest().find('>');
    if (close == std::string_view::npos) return syntax("</", " not closed");
    const std::string_view name = util::trim(rest().substr(2, close - 2));
    if (depth_ == 0) {
      LWM2M_ERROR("%s:%d: ERROR - End tag </%.*s> was unexpected (no node to end)", name_, line(),
                  static_cast<int>(name.size()), name.data());
      return ParseError::kUnexpectedNodeEnd;
    }
    const ElementName& open = stack_[depth_ - 1];
    if (name != open.view()) {
      LWM2M_ERROR("%s:%d: ERROR - End tag </%.*s> was unexpected (</%s> was expected)", name_,
                  line(), static_cast<int>(name.size()), name.data(), open.c_str());
      return ParseError::kUnexpectedTagEnd;
    }
    --depth_;
    position_ += close + 1;
    if (name == "Item") return finish_item();
    // insert() keeps the count in step already; setting it here also covers a file without
    // resources, where insert() is never called.
    if (name == "LWM2M") out_.resource_count = static_cast<uint16_t>(out_.resources.size());
    return ParseError::kNone;
  }

  // Moves the gathered resource into the object and starts a fresh one. It is reached from
  // "</Item>" and from a self-closed "<Item .../>". Items outside the resources are ignored.
  ParseError finish_item() {
    if (!in_resources_) return ParseError::kNone;
    if (!item_has_id_) return syntax("<Item", " without ID");
    // Tested before insert(), which returns false for a duplicate and for a failed allocation
    // alike. With duplicates ruled out, a false below can be reported as a memory error. Resources
    // that were in the output before the parse count as duplicates too.
    if (out_.resource(current_.id)) return syntax("<Item", " ID given twice");
    if (!out_.insert(std::move(current_))) return memory();
    // The record was moved from, and fields missing from the next item must fall back to their
    // defaults rather than inherit values from this one.
    current_ = ResourceDescription{};
    item_has_id_ = false;
    return ParseError::kNone;
  }

  ParseError memory() {
    LWM2M_ERROR("%s:%d: MEMORY ERROR", name_, line());
    return ParseError::kMemory;
  }

  struct Attribute {
    std::string_view name;
    std::string_view value;
  };

  // The element's name, its attributes up to ">" or "/>", and where it ends.
  struct StartTag {
    std::string_view name;
    std::string_view id_value;
    bool has_id = false;
    bool closed = false;  // "/>"
    size_t end = 0;       // Just after ">".
  };

  // Parses the tag without moving position_, so the caller can still match the vocabulary against
  // its start. The views in the result point into the input text. Attributes other than ID are
  // checked for form and dropped; if ID is repeated, the last one stands.
  ParseError read_start_tag(StartTag& tag) {
    const std::string_view here = rest();
    size_t i = 1;
    const auto name_end = here.find_first_of(" \t\n\v\f\r/>", i);
    if (name_end == std::string_view::npos) return syntax("<", " not closed");
    tag.name = here.substr(i, name_end - i);
    if (tag.name.empty()) return syntax("<", " without a name");
    i = name_end;
    for (;;) {
      while (i < here.size() && is_blank(here[i])) ++i;
      if (i >= here.size()) return syntax("<", " not closed");
      if (here[i] == '>') break;
      if (here.substr(i).starts_with("/>")) {
        tag.closed = true;
        // Steps from "/" to ">", so that both ways out of the loop leave the index on ">" and the
        // end computed below is right for either.
        ++i;
        break;
      }
      Attribute attribute;
      if (!read_attribute(here, i, attribute)) {
        // The name is a view without a terminating zero, and syntax() prints with %s. Copying it
        // into fixed text, cut to the capacity, supplies one.
        ElementName name;
        name.assign(tag.name.substr(0, ElementName::capacity()));
        return syntax("attribute of <", name.c_str());
      }
      if (attribute.name == "ID") {
        tag.id_value = attribute.value;
        tag.has_id = true;
      }
    }
    tag.end = position_ + i + 1;
    return ParseError::kNone;
  }

  // Reads name, "=" and value, with blanks allowed around "=". The index is left just after the
  // value on success. A name of length zero, as from a "/" not followed by ">", is a failure,
  // which also keeps the caller's loop from standing still.
  static bool read_attribute(std::string_view here, size_t& i, Attribute& attribute) {
    const size_t name_end = here.find_first_of(" \t\n\v\f\r=/>", i);
    if (name_end == std::string_view::npos || name_end == i) return false;
    attribute.name = here.substr(i, name_end - i);
    i = name_end;
    while (i < here.size() && is_blank(here[i])) ++i;
    if (i >= here.size() || here[i] != '=') return false;
    ++i;
    while (i < here.size() && is_blank(here[i])) ++i;
    if (i >= here.size()) return false;
    if (here[i] == '"' || here[i] == '\'') {
      // Searching for the same character that opened the value lets the other kind of quote stand
      // inside it: "it's" in double quotes is read whole.
      const size_t close = here.find(here[i], i + 1);
      if (close == std::string_view::npos) return false;
      attribute.value = here.substr(i + 1, close - i - 1);
      i = close + 1;
      return true;
    }
    // An unquoted value runs to the next blank, "/" or ">", so ID=5> gives "5" and leaves ">" for
    // the caller.
    const size_t end = here.find_first_of(" \t\n\v\f\r/>", i);
    if (end == std::string_view::npos) return false;
    attribute.value = here.substr(i, end - i);
    i = end;
    return true;
  }

  ParseError start_tag() {
    StartTag tag;
    if (const ParseError error = read_start_tag(tag); error != ParseError::kNone) return error;
    // Must come before position_ moves on, since the prefixes are matched against the beginning of
    // the tag.
    const Tag* known = tag_for(rest());
    position_ = tag.end;
    if (known && known->text_element) {
      // A self-closed text element counts as one with empty text, so "<Units/>" and
      // "<Units></Units>" have the same effect.
      if (tag.closed) return apply(*known, {});
      return read_text_element(*known);
    }
    // Stays set for the rest of the parse. From here on, names and flags go to the current
    // resource instead of the object.
    if (known && known->sets == Sets::kResources) in_resources_ = true;
    if (known && known->sets == Sets::kItemId) {
      if (const ParseError error = take_item_id(tag); error != ParseError::kNone) return error;
    }
    // A self-closed element has no end tag to come, so it must not be pushed. An item closed this
    // way has to be finished here instead of in end_tag().
    if (tag.closed) return tag.name == "Item" ? finish_item() : ParseError::kNone;
    return push(tag.name);
  }

  // The value is decoded and trimmed before it is read as a number. The id is just noted here; the
  // check for duplicates waits for finish_item().
  ParseError take_item_id(const StartTag& tag) {
    kvax::String value;
    if (!append_decoded(value, tag.id_value)) return memory();
    const auto id = util::parse_number<uint32_t>(util::trim(value.view()));
    if (!tag.has_id || !id || *id >= kMaxId) return syntax("<Item ID", " not a resource id");
    current_.id = static_cast<uint16_t>(*id);
    item_has_id_ = true;
    return ParseError::kNone;
  }

  // The name is copied so that the matching end tag can be compared with it. Running out of levels
  // or of name space stops the parse rather than cutting the name, which could then never match.
  ParseError push(std::string_view name) {
    if (depth_ == kMaxDepth) return syntax("<", " nested too deep");
    if (!stack_[depth_].assign(name)) return syntax("<", " name too long");
    ++depth_;
    return ParseError::kNone;
  }

  // The text up to the element's end tag. Markup inside it other than character data is a fault.
  ParseError read_text_element(const Tag& tag) {
    const size_t start = position_;
    // Scan index kept apart from start, because the value handed on runs from start to the end tag
    // with character data sections still in it. append_decoded takes their marks off later.
    size_t i = start;
    for (;;) {
      const size_t next = text_.find_first_of("<>", i);
      if (next == std::string_view::npos) {
        LWM2M_ERROR("%s:%d: SYNTAX ERROR", name_, line());
        return ParseError::kSyntax;
      }
      if (text_[next] == '>') {
        // A bare ">" in the text is refused; it has to be written as "&gt;" or stand in character
        // data. Moving the position first makes the message name the line of the fault and not
        // that of the element's start.
        position_ = next;
        return stray_end();
      }
      const std::string_view here = text_.substr(next);
      if (here.starts_with(kCdataOpen)) {
        const size_t close = here.find(kCdataClose);
        if (close == std::string_view::npos) {
          position_ = next;
          return syntax("<![CDATA[", " not closed");
        }
        // Continues after the section, so "<" and ">" inside character data are not taken for
        // markup.
        i = next + close + kCdataClose.size();
        continue;
      }
      position_ = next;
      if (!here.starts_with("</")) {
        LWM2M_ERROR("%s:%d: PARSE ERROR", name_, line());
        return ParseError::kSyntax;
      }
      const size_t close = here.find('>');
      if (close == std::string_view::npos) {
        LWM2M_ERROR("%s:%d: SYNTAX ERROR", name_, line());
        return ParseError::kSyntax;
      }
      const std::string_view name = util::trim(here.substr(2, close - 2));
      if (name != tag.element) {
        LWM2M_ERROR("%s:%d: ERROR - End tag </%.*s> was unexpected (</%.*s> was expected)", name_,
                    line(), static_cast<int>(name.size()), name.data(),
                    static_cast<int>(tag.element.size()), tag.element.data());
        return ParseError::kUnexpectedTagEnd;
      }
      position_ = next + close + 1;
      return apply(tag, text_.substr(start, next - start));
    }
  }

  // Which description a flag or name belongs to: the object's until the resources begin.
  ParseError apply(const Tag& tag, std::string_view raw) {
    // Decoding comes first, so the comparisons below see plain text. They are exact and untrimmed:
    // a flag text other than "Single" or "Mandatory" reads as multiple or optional, while ids and
    // versions are trimmed by their own functions.
    kvax::String value;
    if (!append_decoded(value, raw)) return memory();
    const std::string_view text = value.view();
    switch (tag.sets) {
      case Sets::kNothing:
      case Sets::kResources:
      case Sets::kItemId:
        return ParseError::kNone;
      case Sets::kName:
        return keep(in_resources_ ? current_.name : out_.name, text);
      case Sets::kObjectDescription:
        return keep(out_.description, text);
      case Sets::kUrn:
        return keep(out_.urn, text);
      case Sets::kObjectId:
        return take_object_id(text);
      case Sets::kLwm2mVersion:
        return take_version(text, out_.lwm2m_version);
      case Sets::kObjectVersion:
        return take_version(text, out_.object_version);
      case Sets::kMultipleInstances:
        (in_resources_ ? current_.single_instance : out_.single_instance) = text == "Single";
        return ParseError::kNone;
      case Sets::kMandatory:
        (in_resources_ ? current_.mandatory : out_.mandatory) = text == "Mandatory";
        return ParseError::kNone;
      // Resource elements before the resources describe nothing and are dropped.
      case Sets::kOperations:
        if (in_resources_) current_.operations = operations_named(text);
        return ParseError::kNone;
      case Sets::kType:
        if (in_resources_) current_.type = type_named(text);
        return ParseError::kNone;
      case Sets::kRange:
        return in_resources_ ? keep(current_.range, text) : ParseError::kNone;
      case Sets::kUnits:
        return in_resources_ ? keep(current_.units, text) : ParseError::kNone;
      case Sets::kResourceDescription:
        return in_resources_ ? keep(current_.description, text) : ParseError::kNone;
    }
    return ParseError::kNone;
  }

  ParseError keep(kvax::String& field, std::string_view text) {
    return field.assign(text) ? ParseError::kNone : memory();
  }

  ParseError take_object_id(std::string_view text) {
    const auto id = util::parse_number<uint32_t>(util::trim(text));
    if (!id || *id >= kMaxId) return syntax("<ObjectID", " not an object id");
    out_.object_id = static_cast<uint16_t>(*id);
    // run() fails a file in which this was never set, so an object can't be loaded without an id
    // of its own.
    seen_object_id_ = true;
    return ParseError::kNone;
  }

  // "%d%c%d": a major number, one separator of any kind, a minor number.
  ParseError take_version(std::string_view text, Version& version) {
    text = util::trim(text);
    // The leading digits are the major number, the character after them is skipped whatever it is,
    // and the rest is the minor. "10.12" gives digits = 2, major 10 and minor 12. For "1" nothing
    // follows the digits, the minor is empty and the version is refused.
    const size_t digits = std::min(text.find_first_not_of("0123456789"), text.size());
    const auto major = util::parse_number<uint8_t>(text.substr(0, digits));
    const auto minor =
        digits < text.size() ? util::parse_number<uint8_t>(text.substr(digits + 1)) : std::nullopt;
    if (!major || !minor) return syntax("version ", "not major.minor");
    version = {*major, *minor};
    return ParseError::kNone;
  }

  std::string_view text_;
  const char* name_;
  ObjectDescription& out_;
  // Start of the input not yet consumed. Views of the rest are cut from here, so it must never
  // pass the end of the text.
  size_t position_ = 0;
  // The first depth_ entries are the open elements, innermost last. Entries beyond that are
  // leftovers and must not be read.
  std::array<ElementName, kMaxDepth> stack_;
  size_t depth_ = 0;
  bool in_resources_ = false;
  bool seen_object_id_ = false;
  // The resource being gathered. It reaches the output when its item ends, so an item cut short by
  // an error never appears in the list.
  ResourceDescription current_;
  bool item_has_id_ = false;
};

// ---- Writing

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "\r\n"
    "  <!--\r\n"
    "  Object description written by the module. Its layout follows the LWM2M object\r\n"
    "  definition files, so that any tool that reads those reads this one.\r\n"
    "  -->\r\n"
    "\r\n"
    "  <LWM2M  xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xsi:noNamespaceSchemaLocation=\"http://openmobilealliance.org/tech/profiles/LWM2M.xsd\">\r\n"
    "  \t<Object ObjectType=\"MODefinition\">\r\n";
constexpr std::string_view kTail[] = {
    "\t\t</Resources>\r\n",
    "  \t\t<Description2></Description2>\r\n",
    "  \t</Object>\n",
    "  </LWM2M>\r\n",
};

constexpr std::string_view kObjectIndent = "\t\t";
constexpr std::string_view kItemIndent = "\t\t\t";
constexpr std::string_view kFieldIndent = "\t\t\t\t";

// Characters with a meaning in XML go out as entities, which the reader turns back.
bool append_escaped(kvax::String& out, std::string_view text) {
  for (const char c : text) {
    const auto* entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                      [&](const Entity& e) { return e.character == c; });
    // Quotes and apostrophes go out as they are, since the values written here stand between tags
    // and not in attributes. The text a<b & "c" becomes a&lt;b &amp; "c". Escaping "<" also keeps
    // a stored "<![CDATA[" from being read back as markup.
    const bool ok = entity != std::end(kEntities) && c != '\'' && c != '"'
                        ? out.append(entity->name)
                        : out.append(c);
    if (!ok) return false;
  }
  return true;
}

// Failure is sticky: once a line can't be built or the sink refuses one, the sink is not called
// again and further calls return false. Callers may therefore ignore single results and ask ok()
// at the end.
class Writer {
 public:
  explicit Writer(LineSink& sink) : sink_(sink) {}

  bool raw(std::string_view line) { return ok_ = ok_ && sink_.line(line); }

  bool element(std::string_view indent, std::string_view name, std::string_view value) {
    kvax::String line;
    // The line is completed before the sink sees it. If memory runs out midway, ok_ turns false
    // and raw() sends nothing, so no half-built line goes out.
    ok_ = ok_ && line.append(indent) &&
          line.appendf("<%.*s>", static_cast<int>(name.size()), name.data()) &&
          append_escaped(line, value) &&
          line.appendf("</%.*s>\r\n", static_cast<int>(name.size()), name.data());
    return raw(line.view());
  }

  bool number(std::string_view indent, std::string_view name, unsigned value) {
    util::FixedText<8> text;
    text.appendf("%u", value);
    return element(indent, name, text.view());
  }

  bool version(std::string_view indent, std::string_view name, Version version) {
    // The longest text is "255.255" for two one-byte numbers, seven characters.
    util::FixedText<8> text;
    text.appendf("%d.%d", version.major, version.minor);
    return element(indent, name, text.view());
  }

  bool ok() const { return ok_; }

 private:
  LineSink& sink_;
  bool ok_ = true;
};

std::string_view multiple_text(uint8_t single) { return single ? "Single" : "Multiple"; }
std::string_view mandatory_text(uint8_t mandatory) { return mandatory ? "Mandatory" : "Optional"; }

bool write_resource(Writer& out, const ResourceDescription& resource) {
  // At most 22 characters are needed: three tabs, 17 for the tag with a five-digit id, and the
  // line end. The tag has to begin with exactly "<Item ID" for the reader's vocabulary to find the
  // id.
  util::FixedText<32> open;
  open.appendf("%.*s<Item ID=\"%u\">\r\n", static_cast<int>(kItemIndent.size()), kItemIndent.data(),
               resource.id);
  return out.raw(open.view()) && out.element(kFieldIndent, "Name", resource.name) &&
         out.element(kFieldIndent, "Operations", operations_text(resource.operations)) &&
         out.element(kFieldIndent, "MultipleInstances", multiple_text(resource.single_instance)) &&
         out.element(kFieldIndent, "Mandatory", mandatory_text(resource.mandatory)) &&
         out.element(kFieldIndent, "Type", type_text(resource.type)) &&
         out.element(kFieldIndent, "RangeEnumeration", resource.range) &&
         out.element(kFieldIndent, "Units", resource.units) &&
         out.element(kFieldIndent, "Description", resource.description) &&
         out.raw("\t\t\t</Item>\r\n");
}

}  // namespace

// Copying can fail on memory, so it reports a result. On false the plain fields and the strings
// before the failing one are already replaced, leaving a mixture of both resources.
bool ResourceDescription::copy_from(const ResourceDescription& other) {
  id = other.id;
  mandatory = other.mandatory;
  single_instance = other.single_instance;
  type = other.type;
  operations = other.operations;
  return name.assign(other.name) && range.assign(other.range) && units.assign(other.units) &&
         description.assign(other.description);
}

// Returns a pointer into the list, or null for an unknown id. Inserting or removing a resource can
// shift the entries, so don't hold the pointer across such a call.
ResourceDescription* ObjectDescription::resource(uint16_t id) {
  for (ResourceDescription& resource : resources) {
    if (resource.id == id) return &resource;
  }
  return nullptr;
}

// Keeps the list in ascending id order by inserting before the first larger id: 3 added to 1 and 5
// goes before 5, and with no larger id it goes at the end. False means either a duplicate or a
// failed insertion, and in both cases resource_count stays as it was.
bool ObjectDescription::insert(ResourceDescription resource) {
  if (this->resource(resource.id)) return false;
  const auto* position =
      std::find_if(resources.begin(), resources.end(),
                   [&](const ResourceDescription& other) { return other.id > resource.id; });
  if (!resources.insert(position, std::move(resource))) return false;
  resource_count = static_cast<uint16_t>(resources.size());
  return true;
}

bool ObjectDescription::remove(uint16_t id) {
  ResourceDescription* found = resource(id);
  if (!found) return false;
  resources.erase(found);
  resource_count = static_cast<uint16_t>(resources.size());
  return true;
}

// Pass an object without resources, as the parse adds to what is there. Values are stored as they
// are read, so after an error the output holds whatever came before the fault and should not be
// used as a complete description.
ParseError parse_description(std::string_view text, const char* name, ObjectDescription& out) {
  return Parser(text, name, out).run();
}

bool write_description(const ObjectDescription& description, LineSink& sink) {
  Writer out(sink);
  out.raw(kHeader);
  out.element(kObjectIndent, "Name", description.name);
  out.element(kObjectIndent, "Description1", description.description);
  out.number(kObjectIndent, "ObjectID", description.object_id);
  out.element(kObjectIndent, "ObjectURN", description.urn);
  out.version(kObjectIndent, "LWM2MVersion", description.lwm2m_version);
  out.version(kObjectIndent, "ObjectVersion", description.object_version);
  out.element(kObjectIndent, "MultipleInstances", multiple_text(description.single_instance));
  out.element(kObjectIndent, "Mandatory", mandatory_text(description.mandatory));
  out.raw("\t\t<Resources>\r\n");
  for (const ResourceDescription& resource : description.resources) {
    // The early return spares going through the remaining resources after a failure. The results
    // ignored above are not lost, as the writer carries them into this one.
    if (!write_resource(out, resource)) return false;
  }
  for (const std::string_view line : kTail) out.raw(line);
  return out.ok();
}

// A value beyond the table gives empty text instead of a read out of bounds. type_named returns
// such a value for an unknown text.
std::string_view type_text(DescriptionType type) {
  const auto index = static_cast<size_t>(type);
  return index < std::size(kTypeTexts) ? kTypeTexts[index] : "";
}

std::string_view operations_text(DescriptionOperations operations) {
  const auto index = static_cast<size_t>(operations);
  return index < std::size(kOperationTexts) ? kOperationTexts[index] : "";
}

DescriptionType type_named(std::string_view text) {
  const auto* found = std::find(std::begin(kTypeTexts), std::end(kTypeTexts), text);
  // If nothing matches, found is the end of the table and the result is its size, 9 here, one past
  // the last named type. The parse goes on, and type_text later writes that value as empty text.
  return static_cast<DescriptionType>(found - std::begin(kTypeTexts));
}

// Works like type_named: "RW" gives 2, and an unknown or empty text gives 4, which operations_text
// turns back into empty text.
DescriptionOperations operations_named(std::string_view text) {
  const auto* found = std::find(std::begin(kOperationTexts), std::end(kOperationTexts), text);
  return static_cast<DescriptionOperations>(found - std::begin(kOperationTexts));
}

}  // namespace lwm2m::xml
