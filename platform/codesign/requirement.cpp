/*
 * Compiles a requirement text into a tree of nodes and evaluates that tree against a subject.
 * Compiling runs a recursive-descent parser that pulls one token at a time from the lexer and has
 * a method for each precedence level, each returning an owned subtree. The finished tree is held
 * as shared and const, so copies of a Requirement share it and evaluation only reads it.
 * Evaluation visits the nodes recursively and asks the subject for a fact when a test needs it. A
 * syntax error is thrown from wherever it is found, so no partial tree gets out.
 */
#include "platform/codesign/requirement.h"

#include <algorithm>
#include <optional>
#include <variant>

namespace corvane::platform {

// Kept symbolic because the chain's length is known only at evaluation, when certificateIndex()
// turns it into an index. With `root` set, `index` is ignored.
struct CertificatePosition {
  bool root = false;
  std::size_t index = 0;  // from the leaf, when not root
};

// One test or operator; `value` holds exactly one of the alternatives. Operands sit behind
// pointers because Node is still incomplete inside its own definition, and the parser never stores
// a null one.
struct Requirement::Node {
  struct Identifier {
    std::string value;
  };
  struct AnchorAppleGeneric {};
  struct CertificateExtension {
    CertificatePosition position;
    std::string oid;
  };
  struct CertificateSubject {
    CertificatePosition position;
    std::string oid;
    std::optional<std::string> equals;  // nothing: "exists"
  };
  struct Not {
    std::unique_ptr<Node> operand;
  };
  // The parser builds All and Any only with two or more operands; a single operand is returned as
  // itself, without a wrapper.
  struct All {
    std::vector<std::unique_ptr<Node>> operands;
  };
  struct Any {
    std::vector<std::unique_ptr<Node>> operands;
  };
  std::variant<Identifier, AnchorAppleGeneric, CertificateExtension, CertificateSubject, Not, All,
               Any>
      value;
};

RequirementSyntaxError::RequirementSyntaxError(const std::string& message, std::size_t offset)
    : PlatformError(
          requirementDomain, static_cast<long>(offset),
          "requirement syntax error at offset " + std::to_string(offset) + ": " + message),
      offset_(offset) {}

namespace {

using Node = Requirement::Node;

// Parentheses and negations nest the parse; a bound keeps hostile texts from exhausting the stack.
constexpr int maximumNesting = 64;
// Certificate chains are short; a larger position is a mistake, not a chain.
constexpr std::size_t maximumCertificatePosition = 64;
// Counts characters of the dotted text, not arcs.
constexpr std::size_t maximumOidLength = 128;

// Plain ASCII ranges keep the result independent of the locale; bytes above 0x7f are therefore
// refused outside quoted strings.
bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// `text` is filled for words, numbers and strings only; a string's text has its quotes removed and
// its escapes resolved. `offset` is where the token starts, or the length of the text for `end`.
struct Token {
  enum class Kind {
    end,
    word,
    number,
    string,
    open,
    close,
    openBracket,
    closeBracket,
    equals,
    bang
  };
  Kind kind = Kind::end;
  std::string text;
  std::size_t offset = 0;
};

// Reads on demand rather than splitting the text up front, which lets the parser switch to key()
// for the part in brackets. It keeps only a view, so the text must outlive it.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text) {}

  // Keywords are ordinary words here, and the parser gives them meaning by position. A word may
  // contain digits but not start with one: "a1" is one word, "1a" is the number 1 and then the
  // word "a". At the end of the text, each further call returns `end` again.
  Token next() {
    while (at_ < text_.size() && isBlank(text_[at_])) {
      ++at_;
    }
    Token token;
    token.offset = at_;
    if (at_ == text_.size()) {
      return token;
    }
    const char c = text_[at_];
    if (isLetter(c)) {
      token.kind = Token::Kind::word;
      while (at_ < text_.size() && (isLetter(text_[at_]) || isDigit(text_[at_]))) {
        token.text.push_back(text_[at_++]);
      }
      return token;
    }
    if (isDigit(c)) {
      token.kind = Token::Kind::number;
      while (at_ < text_.size() && isDigit(text_[at_])) {
        token.text.push_back(text_[at_++]);
      }
      return token;
    }
    if (c == '"') {
      token.kind = Token::Kind::string;
      token.text = quoted();
      return token;
    }
    // Stepping past the character first leaves the lexer just behind a "[", which is where key()
    // has to start.
    ++at_;
    switch (c) {
      case '(':
        token.kind = Token::Kind::open;
        return token;
      case ')':
        token.kind = Token::Kind::close;
        return token;
      case '[':
        token.kind = Token::Kind::openBracket;
        return token;
      case ']':
        token.kind = Token::Kind::closeBracket;
        return token;
      case '=':
        token.kind = Token::Kind::equals;
        return token;
      case '!':
        token.kind = Token::Kind::bang;
        return token;
      default:
        throw RequirementSyntaxError("unexpected character", token.offset);
    }
  }

  // The text between "[" and "]", read as one piece: "field.1.2.3" or "subject.OU".
  Token key() {
    // Blanks are not skipped here: "[ subject.OU]" gives an empty key, and the parser then refuses
    // the word it finds instead of "]". A blank before the "]" does no harm, since next() skips
    // it.
    Token token;
    token.kind = Token::Kind::word;
    token.offset = at_;
    while (at_ < text_.size() &&
           (isLetter(text_[at_]) || isDigit(text_[at_]) || text_[at_] == '.')) {
      token.text.push_back(text_[at_++]);
    }
    return token;
  }

 private:
  // Entered with `at_` on the opening quote, whose offset is kept so that an unterminated string
  // is reported where it began.
  std::string quoted() {
    const std::size_t start = at_++;
    std::string value;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') {
        return value;
      }
      // Without the cast, a signed char would make UTF-8 bytes negative and so refuse them as
      // control characters.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
        throw RequirementSyntaxError("control character in a string", at_ - 1);
      }
      // Only a quote and a backslash can be escaped: "a\"b" yields a"b. `at_` is already past the
      // backslash, so `at_ - 1` reports the backslash itself.
      if (c == '\\') {
        if (at_ == text_.size() || (text_[at_] != '"' && text_[at_] != '\\')) {
          throw RequirementSyntaxError("unknown escape in a string", at_ - 1);
        }
        value.push_back(text_[at_++]);
        continue;
      }
      value.push_back(c);
    }
    throw RequirementSyntaxError("unterminated string", start);
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// Names are matched with their case, so "ou" is not found; the caller turns an empty result into a
// syntax error.
std::optional<std::string> subjectAttributeOid(std::string_view name) {
  struct Attribute {
    std::string_view name;
    std::string_view oid;
  };
  static constexpr Attribute attributes[] = {
      {"CN", "2.5.4.3"}, {"C", "2.5.4.6"},  {"L", "2.5.4.7"},
      {"ST", "2.5.4.8"}, {"O", "2.5.4.10"}, {"OU", "2.5.4.11"},
  };
  for (const auto& attribute : attributes) {
    if (attribute.name == name) {
      return std::string(attribute.oid);
    }
  }
  return std::nullopt;
}

// Dotted decimal with at least two arcs, the first 0, 1 or 2, no empty arc and no leading zero.
bool isDottedOid(std::string_view text) {
  if (text.empty() || text.size() > maximumOidLength) {
    return false;
  }
  std::size_t arcs = 0;
  std::size_t start = 0;
  // The bound includes text.size() so that a trailing dot shows up as an empty arc: in "1.2." the
  // last round starts at 4, the size, and refuses the text. Without a trailing dot, `start` ends
  // one past the size and the loop stops.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('.', start), text.size());
    const std::string_view arc = text.substr(start, end - start);
    // "0" is a valid arc but "01" is not, so an identifier has a single spelling.
    if (arc.empty() || (arc.size() > 1 && arc.front() == '0')) {
      return false;
    }
    for (const char c : arc) {
      if (!isDigit(c)) {
        return false;
      }
    }
    if (arcs == 0 && !(arc == "0" || arc == "1" || arc == "2")) {
      return false;
    }
    ++arcs;
    start = end + 1;
  }
  return arcs >= 2;
}

// `current_` is the only token of lookahead. Each grammar method starts with it on the first token
// of its construct and leaves it on the first token after.
class Parser {
 public:
  explicit Parser(std::string_view text) : lexer_(text) { advance(); }

  std::unique_ptr<Node> requirement() {
    auto root = disjunction(0);
    // Without this check a text such as `identifier "a" )` would compile with its tail ignored.
    if (current_.kind != Token::Kind::end) {
      fail("expected \"and\", \"or\" or the end of the requirement");
    }
    return root;
  }

 private:
  void advance() { current_ = lexer_.next(); }
  [[noreturn]] void fail(const std::string& message) const {
    throw RequirementSyntaxError(message, current_.offset);
  }
  bool isWord(std::string_view word) const {
    return current_.kind == Token::Kind::word && current_.text == word;
  }
  void expectWord(std::string_view word) {
    if (!isWord(word)) {
      fail("expected \"" + std::string(word) + "\"");
    }
    advance();
  }
  std::string expectString() {
    if (current_.kind != Token::Kind::string) {
      fail("expected a quoted string");
    }
    std::string value = std::move(current_.text);
    advance();
    return value;
  }

  // The loosest level: `a or b and c` becomes Any{a, All{b, c}}, since conjunction() takes the
  // "and" first. Chained operands are gathered in a loop at the same depth, so a long chain uses
  // no additional stack.
  std::unique_ptr<Node> disjunction(int depth) {
    auto first = conjunction(depth);
    if (!isWord("or")) {
      return first;
    }
    Node::Any any;
    any.operands.push_back(std::move(first));
    while (isWord("or")) {
      advance();
      any.operands.push_back(conjunction(depth));
    }
    return std::make_unique<Node>(Node{std::move(any)});
  }

  std::unique_ptr<Node> conjunction(int depth) {
    auto first = unary(depth);
    if (!isWord("and")) {
      return first;
    }
    Node::All all;
    all.operands.push_back(std::move(first));
    while (isWord("and")) {
      advance();
      all.operands.push_back(unary(depth));
    }
    return std::make_unique<Node>(Node{std::move(all)});
  }

  std::unique_ptr<Node> unary(int depth) {
    // Each "not" and each "(" adds one to the depth, starting from 0, so 63 of them in a row still
    // parse and the 64th is refused. This also bounds the recursion in evaluate().
    if (depth >= maximumNesting) {
      fail("the requirement nests too deeply");
    }
    if (isWord("not") || current_.kind == Token::Kind::bang) {
      advance();
      // The operand is a unary, not a conjunction, so `not a and b` means All{Not{a}, b}.
      return std::make_unique<Node>(Node{Node::Not{unary(depth + 1)}});
    }
    if (current_.kind == Token::Kind::open) {
      advance();
      auto inner = disjunction(depth + 1);
      if (current_.kind != Token::Kind::close) {
        fail("expected \")\"");
      }
      advance();
      // Parentheses leave no node of their own; the shape of the tree already records the
      // grouping.
      return inner;
    }
    return primary();
  }

  std::unique_ptr<Node> primary() {
    if (isWord("identifier")) {
      advance();
      if (current_.kind == Token::Kind::equals) {
        advance();
      }
      return std::make_unique<Node>(Node{Node::Identifier{expectString()}});
    }
    if (isWord("anchor")) {
      advance();
      expectWord("apple");
      if (!isWord("generic")) {
        fail("only \"anchor apple generic\" is supported");
      }
      advance();
      return std::make_unique<Node>(Node{Node::AnchorAppleGeneric{}});
    }
    if (isWord("certificate") || isWord("cert")) {
      advance();
      return certificate();
    }
    if (current_.kind == Token::Kind::end) {
      fail("unexpected end of the requirement");
    }
    // fail() does not return, which is why this path needs no return value.
    fail("expected \"identifier\", \"anchor\", \"certificate\", \"not\" or \"(\"");
  }

  std::unique_ptr<Node> certificate() {
    const CertificatePosition position = certificatePosition();
    if (current_.kind != Token::Kind::openBracket) {
      fail("expected \"[\"");
    }
    // `current_` is the "[" and nothing beyond it has been read, so key() starts right behind the
    // bracket. Calling advance() first would break the key into tokens and refuse its dots.
    const Token key = lexer_.key();
    advance();
    if (current_.kind != Token::Kind::closeBracket) {
      fail("expected \"]\"");
    }
    advance();
    constexpr std::string_view fieldPrefix = "field.";
    constexpr std::string_view subjectPrefix = "subject.";
    const std::string_view keyText = key.text;
    if (keyText.starts_with(fieldPrefix)) {
      const std::string_view oid = keyText.substr(fieldPrefix.size());
      if (!isDottedOid(oid)) {
        // The parser has already moved past the bracket, so the key's own offset is reported
        // instead of the current token's.
        throw RequirementSyntaxError("malformed object identifier", key.offset);
      }
      if (!isWord("exists")) {
        fail("a certificate field can only be tested with \"exists\"");
      }
      advance();
      return std::make_unique<Node>(Node{Node::CertificateExtension{position, std::string(oid)}});
    }
    if (keyText.starts_with(subjectPrefix)) {
      const auto oid = subjectAttributeOid(keyText.substr(subjectPrefix.size()));
      if (!oid) {
        throw RequirementSyntaxError("unsupported subject attribute", key.offset);
      }
      Node::CertificateSubject subject{position, *oid, std::nullopt};
      if (isWord("exists")) {
        advance();
      } else if (current_.kind == Token::Kind::equals) {
        advance();
        subject.equals = expectString();
      } else {
        fail("expected \"exists\" or \"=\"");
      }
      return std::make_unique<Node>(Node{std::move(subject)});
    }
    throw RequirementSyntaxError("expected \"field.OID\" or \"subject.NAME\"", key.offset);
  }

  CertificatePosition certificatePosition() {
    CertificatePosition position;
    if (isWord("leaf")) {
      position.index = 0;
    } else if (isWord("root")) {
      position.root = true;
    } else if (current_.kind == Token::Kind::number) {
      // The length is tested first, so std::stoul never sees a number too large for it. "64" and
      // "064" are accepted, "65" is out of range and "0001" is too long.
      if (current_.text.size() > 3 || std::stoul(current_.text) > maximumCertificatePosition) {
        fail("certificate position out of range");
      }
      position.index = std::stoul(current_.text);
    } else {
      fail("expected a certificate position (leaf, root or a number)");
    }
    advance();
    return position;
  }

  Lexer lexer_;
  Token current_;
};

// In a chain of three certificates, root and 2 both give index 2, while 3 gives nothing.
std::optional<std::size_t> certificateIndex(const CertificatePosition& position,
                                            const RequirementSubject& subject) {
  const std::size_t count = subject.certificateCount();
  // An empty chain must leave here, because `count - 1` would wrap around for the root.
  if (count == 0) {
    return std::nullopt;
  }
  const std::size_t index = position.root ? count - 1 : position.index;
  if (index >= count) {
    return std::nullopt;
  }
  return index;
}

// A test on a certificate the chain does not have is false rather than an error, so its negation
// is true.
bool evaluate(const Node& node, const RequirementSubject& subject) {
  // It needs an overload for each alternative of `Node::value`; one added there without a match
  // here does not compile.
  struct Visitor {
    const RequirementSubject& subject;
    bool operator()(const Node::Identifier& identifier) const {
      return subject.signingIdentifier() == identifier.value;
    }
    bool operator()(const Node::AnchorAppleGeneric&) const { return subject.endsAtTrustAnchor(); }
    bool operator()(const Node::CertificateExtension& extension) const {
      const auto index = certificateIndex(extension.position, subject);
      return index && subject.hasExtension(*index, extension.oid);
    }
    bool operator()(const Node::CertificateSubject& test) const {
      const auto index = certificateIndex(test.position, subject);
      if (!index) {
        return false;
      }
      const auto values = subject.subjectValues(*index, test.oid);
      // "exists" is content with any number of values, repeated ones included, unlike the
      // comparison below.
      if (!test.equals) {
        return !values.empty();
      }
      // A subject naming the attribute twice is ambiguous and matches nothing.
      return values.size() == 1 && values.front() == *test.equals;
    }
    bool operator()(const Node::Not& negation) const {
      return !evaluate(*negation.operand, subject);
    }
    bool operator()(const Node::All& all) const {
      // Operands are evaluated from left to right and the first false one ends the loop, so the
      // subject is not asked about the rest.
      for (const auto& operand : all.operands) {
        if (!evaluate(*operand, subject)) {
          return false;
        }
      }
      return true;
    }
    bool operator()(const Node::Any& any) const {
      for (const auto& operand : any.operands) {
        if (evaluate(*operand, subject)) {
          return true;
        }
      }
      return false;
    }
  };
  return std::visit(Visitor{subject}, node.value);
}

}  // namespace

Requirement Requirement::compile(std::string_view text) {
  // The nodes hold their own strings, so `text` is needed only during this call.
  return Requirement(Parser(text).requirement());
}

bool Requirement::isSatisfiedBy(const RequirementSubject& subject) const {
  return evaluate(*root_, subject);
}

}  // namespace corvane::platform
