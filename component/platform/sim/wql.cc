/*
 * Parses the two WQL query shapes and the WMI object paths this code accepts, and refuses any
 * other text. Scanner is a cursor over a borrowed UTF-16 view, and each of its readers skips
 * blanks first. ParseWql picks a SELECT or ASSOCIATORS branch from the first keyword. ASSOCIATORS
 * hands the braced text to ParseObjectPath, which reuses Scanner for the class name and its keys.
 * Results are built in locals and copied out only on success, so a refused text leaves the
 * caller's object untouched. QuoteObjectPathValue produces the quoting that the string literal
 * reader undoes.
 */
#include "sim/wql.h"

#include "sim/text.h"

namespace platform::sim {
namespace {

bool IsIdentifierStart(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
}
bool IsIdentifierPart(char16_t c) { return IsIdentifierStart(c) || (c >= u'0' && c <= u'9'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Holds a view, not a copy, so the scanned text must outlive the scanner; pos_ only moves forward
// except where Keyword rewinds it.
class Scanner {
 public:
  explicit Scanner(std::u16string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == u' ' || text_[pos_] == u'\t' ||
                                   text_[pos_] == u'\r' || text_[pos_] == u'\n')) {
      ++pos_;
    }
  }
  bool AtEnd() {
    SkipBlanks();
    return pos_ >= text_.size();
  }
  bool Peek(char16_t c) {
    SkipBlanks();
    return pos_ < text_.size() && text_[pos_] == c;
  }
  // Consumes exactly one matching unit after blanks; on a mismatch only the blanks are consumed.
  bool Take(char16_t c) {
    if (!Peek(c)) return false;
    ++pos_;
    return true;
  }
  // Accepts an ASCII letter or underscore followed by letters, digits or underscores; on failure
  // pos_ stays just past the blanks.
  bool Identifier(std::u16string& out) {
    SkipBlanks();
    if (pos_ >= text_.size() || !IsIdentifierStart(text_[pos_])) return false;
    std::size_t start = pos_;
    while (pos_ < text_.size() && IsIdentifierPart(text_[pos_])) ++pos_;
    out.assign(text_.substr(start, pos_ - start));
    return true;
  }
  // The word must be a whole identifier: for "FROMX" the identifier read is FROMX, which differs
  // from FROM, so pos_ is rewound and false returned.
  bool Keyword(std::u16string_view word) {
    SkipBlanks();
    std::size_t save = pos_;
    std::u16string found;
    if (Identifier(found) && EqualsNoCase(found, word)) return true;
    pos_ = save;
    return false;
  }
  // Tries string, number, TRUE or FALSE, then NULL, in that order; a failed string or number can
  // leave pos_ advanced, which callers treat as a refusal of the whole text.
  bool Literal(WqlLiteral& out) {
    SkipBlanks();
    if (pos_ >= text_.size()) return false;
    const char16_t c = text_[pos_];
    if (c == u'"' || c == u'\'') {
      ++pos_;
      std::u16string value;
      while (pos_ < text_.size() && text_[pos_] != c) {
        // A backslash makes the next unit literal, so 'a\'b' yields a'b; a backslash as the last
        // unit fails the literal.
        if (text_[pos_] == u'\\') {
          if (++pos_ >= text_.size()) return false;
        }
        value += text_[pos_++];
      }
      if (pos_ >= text_.size()) return false;  // unterminated
      ++pos_;
      out = WqlLiteral{};
      out.kind = WqlLiteral::Kind::kString;
      out.text = value;
      return true;
    }
    // For "-12" the text keeps "-12", negative is true and magnitude is 12; "-0" keeps negative
    // false because the magnitude is zero, and a lone sign fails at the digit check.
    if (IsDigit(c) || c == u'-' || c == u'+') {
      std::size_t start = pos_;
      bool negative = c == u'-';
      if (c == u'-' || c == u'+') ++pos_;
      std::size_t digits_start = pos_;
      while (pos_ < text_.size() && IsDigit(text_[pos_])) ++pos_;
      if (pos_ == digits_start) return false;
      auto magnitude = ParseUnsigned(ToUtf8(text_.substr(digits_start, pos_ - digits_start)));
      if (!magnitude) return false;
      out = WqlLiteral{WqlLiteral::Kind::kNumber, std::u16string(text_.substr(start, pos_ - start)),
                       negative && *magnitude != 0, *magnitude};
      return true;
    }
    if (Keyword(u"TRUE") || Keyword(u"FALSE")) {
      out = WqlLiteral{};
      out.kind = WqlLiteral::Kind::kBoolean;
      // pos_ sits just past the keyword, so the last four units are "TRUE" for TRUE and "ALSE" for
      // FALSE.
      out.boolean = EqualsNoCase(text_.substr(pos_ - 4, 4), u"TRUE");
      return true;
    }
    // A default WqlLiteral already has kind kNull.
    if (Keyword(u"NULL")) {
      out = WqlLiteral{};
      return true;
    }
    return false;
  }
  // The raw text up to the closing brace, honouring quoted parts.
  bool BraceContent(std::u16string& out) {
    // A brace inside a quoted part does not close the content, and a backslash inside quotes skips
    // itself and the next unit; no closing brace means false.
    if (!Take(u'{')) return false;
    std::size_t start = pos_;
    char16_t quote = 0;
    while (pos_ < text_.size()) {
      const char16_t c = text_[pos_];
      if (quote != 0) {
        if (c == u'\\') {
          pos_ += 2;
          continue;
        }
        if (c == quote) quote = 0;
      } else if (c == u'"' || c == u'\'') {
        quote = c;
      } else if (c == u'}') {
        out.assign(text_.substr(start, pos_ - start));
        ++pos_;
        return true;
      }
      ++pos_;
    }
    return false;
  }

 private:
  std::u16string_view text_;
  std::size_t pos_ = 0;
};

bool ParseSelect(Scanner& scanner, WqlQuery& query) {
  // The property names are only checked for shape and then discarded.
  if (!scanner.Take(u'*')) {
    // A property list: the objects are returned whole anyway.
    std::u16string property;
    do {
      if (!scanner.Identifier(property)) return false;
    } while (scanner.Take(u','));
  }
  if (!scanner.Keyword(u"FROM") || !scanner.Identifier(query.class_name)) return false;
  // A query without WHERE is complete here.
  if (scanner.AtEnd()) return true;
  if (!scanner.Keyword(u"WHERE")) return false;
  do {
    std::u16string property;
    WqlLiteral literal;
    if (!scanner.Identifier(property) || !scanner.Take(u'=') || !scanner.Literal(literal)) {
      return false;
    }
    // Conditions keep their order, and a repeated property adds another pair.
    query.conditions.emplace_back(property, literal);
  } while (scanner.Keyword(u"AND"));
  // Any text left after the last condition refuses the query.
  return scanner.AtEnd();
}

bool ParseAssociators(Scanner& scanner, WqlQuery& query) {
  std::u16string path;
  if (!scanner.Keyword(u"OF") || !scanner.BraceContent(path) || !ParseObjectPath(path, query.source)) {
    return false;
  }
  if (scanner.AtEnd()) return true;
  if (!scanner.Keyword(u"WHERE")) return false;
  // any makes a bare WHERE fail; a repeated AssocClass or ResultClass overwrites the earlier
  // value.
  bool any = false;
  while (!scanner.AtEnd()) {
    std::u16string name, value;
    // Values must be identifiers, so a quoted class name is refused.
    if (!scanner.Identifier(name) || !scanner.Take(u'=') || !scanner.Identifier(value)) return false;
    if (EqualsNoCase(name, u"AssocClass")) {
      query.assoc_class = value;
    } else if (EqualsNoCase(name, u"ResultClass")) {
      query.result_class = value;
    } else {
      return false;
    }
    any = true;
  }
  return any;
}

}  // namespace

// Keywords match without case; a text starting with neither SELECT nor ASSOCIATORS returns false
// and leaves query as it was.
bool ParseWql(std::u16string_view text, WqlQuery& query) {
  Scanner scanner(text);
  WqlQuery parsed;
  bool ok = false;
  if (scanner.Keyword(u"SELECT")) {
    parsed.kind = WqlQuery::Kind::kSelect;
    ok = ParseSelect(scanner, parsed);
  } else if (scanner.Keyword(u"ASSOCIATORS")) {
    parsed.kind = WqlQuery::Kind::kAssociators;
    ok = ParseAssociators(scanner, parsed);
  }
  if (ok) query = std::move(parsed);
  return ok;
}

// For ns:Class.Key="a:b" the prefix up to the first unquoted colon is dropped, leaving
// Class.Key="a:b"; the colon inside quotes is ignored. A path with no unquoted colon is parsed
// whole.
bool ParseObjectPath(std::u16string_view text, ObjectPath& path) {
  // Drop "\\server\namespace:" or "namespace:" (the first colon outside quotes).
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\\' && quoted) {
      ++i;
    } else if (text[i] == u'"') {
      quoted = !quoted;
    } else if (text[i] == u':' && !quoted) {
      text.remove_prefix(i + 1);
      break;
    }
  }
  Scanner scanner(text);
  ObjectPath parsed;
  if (!scanner.Identifier(parsed.class_name)) return false;
  // "Class=@" marks a singleton with no keys, a bare "Class" also has no keys, and "Class." needs
  // at least one key=literal pair.
  if (scanner.Take(u'=')) {
    if (!scanner.Take(u'@')) return false;
    parsed.singleton = true;
  } else if (scanner.Take(u'.')) {
    do {
      std::u16string key;
      WqlLiteral value;
      if (!scanner.Identifier(key) || !scanner.Take(u'=') || !scanner.Literal(value)) return false;
      parsed.keys.emplace_back(key, value);
    } while (scanner.Take(u','));
  }
  // Trailing text refuses the path, and path is written only after everything has parsed.
  if (!scanner.AtEnd()) return false;
  path = std::move(parsed);
  return true;
}

// For a"b the result is "a\"b", which the string literal reader unescapes back to a"b.
std::u16string QuoteObjectPathValue(std::u16string_view value) {
  std::u16string out = u"\"";
  for (char16_t c : value) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  out += u'"';
  return out;
}

}  // namespace platform::sim
