#include "model/newsml/NewsMLQuery.h"

#include "model/newsml/NewsMLText.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace orvana::newsml {

namespace {

// One step of a path: a name, reached from the step before as a child or as any descendant.
struct Step
{
    std::string_view name;
    bool descendant = false;
};

// Beyond this many different paths asked of one index, a path is read anew at every question.
constexpr size_t kPathsKept = 64;

// The most room a list keeps from one text or document to the next, in bytes.
constexpr size_t kKeptRoom = size_t(1) << 20;

// A list whose room is kept for the next index of the thread (the documents read one after the
// other are of a size): taken when an index is made, given back when it ends, unless another index
// gave its own back meanwhile or the room is beyond kKeptRoom.
template <typename Value> std::vector<Value>& spareList()
{
    thread_local std::vector<Value> spare;
    return spare;
}

template <typename Value> std::vector<Value> takeSpare()
{
    std::vector<Value> list = std::move(spareList<Value>());
    spareList<Value>() = {};
    list.clear();
    return list;
}

template <typename Value> void giveBack(std::vector<Value>& list)
{
    std::vector<Value>& spare = spareList<Value>();
    if (spare.capacity() == 0 && list.capacity() * sizeof(Value) <= kKeptRoom)
        spare = std::move(list);
}

// True when the element name (a C string) is `wanted`.
bool sameName(const char* name, std::string_view wanted)
{
    for (const char c : wanted) {
        if (*name++ != c)
            return false; // also where the name ends first
    }
    return *name == '\0';
}

} // namespace

// A parsed path; `valid` is false for text not of the form the index answers. Its views point into
// the text it was read from.
struct ElementIndex::Path
{
    std::vector<Step> steps;
    std::string_view attribute; // of the predicate; empty: none
    bool hasValue = false;
    std::string_view value;
    bool valid = false;
};

ElementIndex::Path ElementIndex::parse(const char* text)
{
    Path path;
    std::string_view rest(text);
    if (rest.substr(0, 2) != "//")
        return path;
    rest.remove_prefix(2);
    bool descendant = true;
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("/[");
        Step step{rest.substr(0, end), descendant};
        if (step.name.empty())
            return path;
        path.steps.push_back(step);
        if (end == std::string_view::npos) {
            rest = {};
            break;
        }
        rest.remove_prefix(end);
        if (rest.front() == '[') {
            // The predicate, the path's last part.
            if (rest.substr(0, 2) != "[@" || rest.back() != ']')
                return path;
            const std::string_view inside = rest.substr(2, rest.size() - 3);
            const size_t equals = inside.find('=');
            path.attribute = inside.substr(0, equals);
            if (equals != std::string_view::npos) {
                const std::string_view quoted = inside.substr(equals + 1);
                if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'')
                    return path;
                path.hasValue = true;
                path.value = quoted.substr(1, quoted.size() - 2);
            }
            if (path.attribute.empty())
                return path;
            rest = {};
            break;
        }
        descendant = rest.substr(0, 2) == "//";
        rest.remove_prefix(descendant ? 2 : 1);
        if (rest.empty())
            return path;
    }
    path.valid = !path.steps.empty();
    return path;
}

bool ElementIndex::leadsTo(const Path& path, size_t step, Number element, Number top) const
{
    if (step == 0)
        return true; // the first step may stand anywhere below the document (or below `top`)
    const std::string_view before = path.steps[step - 1].name;
    const Number parent = elements_[element - 1].parent;
    if (!path.steps[step].descendant) {
        return parent != 0 && parent != top && sameName(elements_[parent - 1].name, before) &&
               leadsTo(path, step - 1, parent, top);
    }
    for (Number ancestor = parent; ancestor != 0 && ancestor != top;
         ancestor = elements_[ancestor - 1].parent) {
        if (sameName(elements_[ancestor - 1].name, before) && leadsTo(path, step - 1, ancestor, top))
            return true;
    }
    return false;
}

struct ElementIndex::ReadPath
{
    std::string text;
    Path path;
    std::string attribute;             // of the predicate, as the parser's attribute look-up wants it
    const Named* candidates = nullptr; // the list of the last name, once looked up
    bool lookedUp = false;
    // Where the last question inside a scope began in the list, and that scope's first number: the
    // readers ask of the items one after the other, so that the next item's part begins there or
    // just after.
    size_t from = 0;
    Number fromFirst = 0;
};

ElementIndex::~ElementIndex()
{
    giveBack(elements_);
    giveBack(texts_);
}

ElementIndex::ReadPath& ElementIndex::readPath(const char* text) const
{
    // The readers ask with literals: found by their address (kept side by side, for a quick look), the
    // text checked once. They ask the same questions in the same order of each item: the look begins
    // after the path asked last.
    const size_t count = asked_.size();
    for (size_t step = 1; step <= count; ++step) {
        const size_t at = lastAsked_ + step < count ? lastAsked_ + step : lastAsked_ + step - count;
        if (asked_[at] == text && std::strcmp(paths_[at]->text.c_str(), text) == 0) {
            lastAsked_ = at;
            return *paths_[at];
        }
    }
    for (const std::unique_ptr<ReadPath>& kept : paths_) {
        if (std::strcmp(kept->text.c_str(), text) == 0)
            return *kept;
    }
    auto read = std::make_unique<ReadPath>();
    read->text = text;
    read->path = parse(read->text.c_str()); // views into the kept text, which never moves
    read->attribute = std::string(read->path.attribute);
    if (paths_.size() >= kPathsKept) {
        paths_.erase(paths_.begin());
        asked_.erase(asked_.begin());
    }
    paths_.push_back(std::move(read));
    asked_.push_back(text);
    lastAsked_ = asked_.size() - 1;
    return *paths_.back();
}

ElementIndex::ElementIndex(const pugi::xml_node& root, std::initializer_list<const char*> names)
    : elements_(takeSpare<Element>()), texts_(takeSpare<const char*>())
{
    for (const char* name : names) {
        const auto same = [name](const Named& list) { return list.name == name; };
        if (!name || !*name || byName_.size() >= 255 || std::any_of(byName_.begin(), byName_.end(), same))
            continue;
        byName_.push_back({std::string_view(name), {}});
    }
    chain_.assign(byName_.size(), 0);
    for (size_t at = byName_.size(); at-- > 0;) {
        const std::string_view name = byName_[at].name;
        quint8& first = bucket_[bucketOf(static_cast<unsigned char>(name[0]),
                                         static_cast<unsigned char>(name.size() > 1 ? name[1] : '\0'))];
        chain_[at] = first;
        first = quint8(at + 1);
    }
    // One walk in document order (the library's own, which does not recurse). Every element is
    // numbered and stays open until the walk comes back to its depth: its last descendant is then the
    // element numbered last, and its text the texts met meanwhile.
    struct Walker : pugi::xml_tree_walker
    {
        ElementIndex& index;
        struct Open
        {
            int depth;
            Number element;
        };
        std::vector<Open> open;
        explicit Walker(ElementIndex& target) : index(target) {}
        void closeFrom(int depth)
        {
            while (!open.empty() && open.back().depth >= depth) {
                Element& element = index.elements_[open.back().element - 1];
                element.last = Number(index.elements_.size());
                element.textEnd = quint32(index.texts_.size());
                open.pop_back();
            }
        }
        bool for_each(pugi::xml_node& node) override
        {
            // Text has no name: the type is asked only of nodes without one.
            const char* name = node.name();
            if (!*name) {
                const pugi::xml_node_type type = node.type();
                if (type == pugi::node_pcdata || type == pugi::node_cdata) {
                    if (!open.empty())
                        closeFrom(depth());
                    index.texts_.push_back(node.value());
                }
                return true;
            }
            // A named node is an element, or (in a document parsed to keep them) a declaration or
            // a processing instruction: those are numbered as well, which changes nothing for the
            // elements as they hold nothing; they are gathered under no name and passed over as
            // children. Their type is asked only then.
            const int at = depth();
            closeFrom(at);
            const auto number = Number(index.elements_.size() + 1);
            const auto texts = quint32(index.texts_.size());
            index.elements_.push_back(
                {node, name, open.empty() ? 0 : open.back().element, number, texts, texts});
            open.push_back({at, number});
            // Most names of a document are not gathered: their first two bytes find no list (a name is
            // a C string, so the second byte of a one-letter name is its terminator).
            const quint8 bucket = index.bucket_[bucketOf(static_cast<unsigned char>(name[0]),
                                                         static_cast<unsigned char>(name[1]))];
            if (bucket != 0)
                index.gather(bucket, name, number);
            return true;
        }
    } walker(*this);
    pugi::xml_node(root).traverse(walker);
    walker.closeFrom(0);
}

void ElementIndex::gather(quint8 bucket, const char* name, Number element)
{
    for (quint8 at = bucket; at != 0; at = chain_[at - 1]) {
        Named& list = byName_[at - 1];
        if (sameName(name, list.name)) {
            if (elements_[element - 1].node.type() == pugi::node_element)
                list.numbers.push_back(element);
            return;
        }
    }
}

const ElementIndex::Named* ElementIndex::named(std::string_view name) const
{
    if (name.empty())
        return nullptr;
    const auto second = static_cast<unsigned char>(name.size() > 1 ? name[1] : '\0');
    for (quint8 at = bucket_[bucketOf(static_cast<unsigned char>(name[0]), second)]; at != 0;
         at = chain_[at - 1]) {
        if (byName_[at - 1].name == name)
            return &byName_[at - 1];
    }
    return nullptr;
}

template <typename Found> void ElementIndex::matches(const char* text, const Scope& scope, Found found) const
{
    ReadPath& read = readPath(text);
    const Path& path = read.path;
    if (!read.lookedUp) {
        read.candidates = path.valid ? named(path.steps.back().name) : nullptr;
        read.lookedUp = true;
    }
    const Named* candidates = read.candidates;
    if (!candidates)
        return;
    // Inside a scope, only the elements numbered after its root up to its last descendant.
    const std::vector<Number>& numbers = candidates->numbers;
    auto begin = numbers.begin();
    Number last = std::numeric_limits<Number>::max();
    Number top = 0;
    if (scope.root) {
        if (read.fromFirst <= scope.first)
            begin += std::ptrdiff_t(std::min(read.from, numbers.size()));
        if (begin != numbers.end() && *begin <= scope.first)
            begin = std::upper_bound(begin, numbers.end(), scope.first);
        read.from = size_t(begin - numbers.begin());
        read.fromFirst = scope.first;
        last = scope.last;
        top = scope.first;
    }
    const std::string& attribute = read.attribute;
    for (auto at = begin; at != numbers.end() && *at <= last; ++at) {
        const Number element = *at;
        if (!attribute.empty()) {
            const pugi::xml_attribute held = elements_[element - 1].node.attribute(attribute.c_str());
            if (!held || (path.hasValue && path.value != held.value()))
                continue;
        }
        if (leadsTo(path, path.steps.size() - 1, element, top) && !found(element))
            return;
    }
}

ElementIndex::Number ElementIndex::find(const char* path, const Scope& scope) const
{
    Number first = 0;
    matches(path, scope, [&first](Number element) {
        first = element;
        return false;
    });
    return first;
}

pugi::xml_node ElementIndex::first(const char* path, const Scope& scope) const
{
    const Number found = find(path, scope);
    return found ? node(found) : pugi::xml_node();
}

std::vector<pugi::xml_node> ElementIndex::all(const char* path, const Scope& scope) const
{
    std::vector<pugi::xml_node> nodes;
    all(path, scope, nodes);
    return nodes;
}

void ElementIndex::all(const char* path, const Scope& scope, std::vector<pugi::xml_node>& found) const
{
    found.clear();
    matches(path, scope, [this, &found](Number element) {
        found.push_back(node(element));
        return true;
    });
}

pugi::xml_node ElementIndex::firstChild(const Scope& scope, const char* name) const
{
    const Named* list = named(name);
    if (!list || !scope.root)
        return {};
    const std::vector<Number>& numbers = list->numbers;
    for (auto at = std::upper_bound(numbers.begin(), numbers.end(), scope.first);
         at != numbers.end() && *at <= scope.last; ++at) {
        if (elements_[*at - 1].parent == scope.first)
            return node(*at);
    }
    return {};
}

std::vector<ElementIndex::Scope> ElementIndex::scopes(const char* path) const
{
    std::vector<Scope> parts;
    matches(path, {}, [this, &parts](Number element) {
        parts.push_back({node(element), element, elements_[element - 1].last});
        return true;
    });
    return parts;
}

QString ElementIndex::text(Number element) const
{
    const Element& at = elements_[element - 1];
    return joinedText(std::span<const char* const>(texts_).subspan(at.textBegin, at.textEnd - at.textBegin));
}

std::string_view ElementIndex::textBytes(Number element, std::string& joined) const
{
    const Element& at = elements_[element - 1];
    return joinedBytes(std::span<const char* const>(texts_).subspan(at.textBegin, at.textEnd - at.textBegin),
                       joined);
}

ElementIndex::Number ElementIndex::childElementFrom(Number child, Number parent) const
{
    for (; child <= elements_.size() && elements_[child - 1].parent == parent;
         child = elements_[child - 1].last + 1) {
        if (elements_[child - 1].node.type() == pugi::node_element)
            return child;
    }
    return 0;
}

ElementIndex::Number ElementIndex::firstChildElement(Number element) const
{
    return childElementFrom(element + 1, element);
}

ElementIndex::Number ElementIndex::nextSiblingElement(Number element) const
{
    const Element& at = elements_[element - 1];
    return childElementFrom(at.last + 1, at.parent);
}

} // namespace orvana::newsml
