#include "model/newsml/NewsMLQuery.h"

#include <algorithm>
#include <cstring>

namespace orvana::newsml {

namespace {

// One step of a path: a name, reached from the step before as a child or as any descendant.
struct Step
{
    std::string_view name;
    bool descendant = false;
};

// A parsed path; `valid` is false for text not of the form the index answers. Its views point into
// the text it was read from.
struct Path
{
    std::vector<Step> steps;
    std::string_view attribute; // of the predicate; empty: none
    bool hasValue = false;
    std::string_view value;
    bool valid = false;
};

// Beyond this many different paths asked of one index, a path is read anew at every question.
constexpr size_t kPathsKept = 64;

Path parse(const char* text)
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

bool named(const pugi::xml_node& node, std::string_view name)
{
    return node.type() == pugi::node_element && name == node.name();
}

// True when the steps before `step` lead to `node` (which matched `step`), through elements strictly
// below `top` when it is given.
bool leadsTo(const Path& path, size_t step, const pugi::xml_node& node, const pugi::xml_node& top)
{
    if (step == 0)
        return true; // the first step may stand anywhere below the document (or below `top`)
    const Step& before = path.steps[step - 1];
    if (!path.steps[step].descendant) {
        const pugi::xml_node parent = node.parent();
        return parent != top && named(parent, before.name) && leadsTo(path, step - 1, parent, top);
    }
    for (pugi::xml_node ancestor = node.parent(); ancestor && ancestor != top; ancestor = ancestor.parent()) {
        if (named(ancestor, before.name) && leadsTo(path, step - 1, ancestor, top))
            return true;
    }
    return false;
}

} // namespace

struct ElementIndex::ReadPath
{
    std::string text;
    Path path;
    std::string attribute;             // of the predicate, as the parser's attribute look-up wants it
    const Named* candidates = nullptr; // the list of the last name, once looked up
    bool lookedUp = false;
};

ElementIndex::~ElementIndex() = default;

ElementIndex::ReadPath& ElementIndex::readPath(const char* text) const
{
    // The readers ask with literals: found by their address (kept side by side, for a quick look), the
    // text checked once.
    for (size_t at = 0; at < asked_.size(); ++at) {
        if (asked_[at] == text && std::strcmp(paths_[at]->text.c_str(), text) == 0)
            return *paths_[at];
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
    return *paths_.back();
}

ElementIndex::ElementIndex(const pugi::xml_node& root, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        const auto same = [name](const Named& list) { return list.name == name; };
        if (!name || !*name || byName_.size() >= 255 || std::any_of(byName_.begin(), byName_.end(), same))
            continue;
        byName_.push_back({std::string_view(name), {}, {}, {}});
    }
    // The names by their first byte, in the order given.
    for (const Named& list : byName_)
        ++firstFrom_[static_cast<unsigned char>(list.name.front()) + 1];
    for (size_t byte = 1; byte < firstFrom_.size(); ++byte)
        firstFrom_[byte] = quint16(firstFrom_[byte] + firstFrom_[byte - 1]);
    byFirst_.resize(byName_.size());
    std::array<quint16, 256> placed{};
    for (size_t at = 0; at < byName_.size(); ++at) {
        const auto byte = static_cast<unsigned char>(byName_[at].name.front());
        byFirst_[firstFrom_[byte] + placed[byte]++] = quint8(at);
    }
    // One walk in document order (the library's own, which does not recurse). Every element is
    // numbered; a gathered element stays open until the walk comes back to its depth, and its last
    // descendant is then the element numbered last.
    struct Walker : pugi::xml_tree_walker
    {
        ElementIndex& index;
        quint32 number = 0;
        struct Open
        {
            int depth;
            size_t list;
            size_t at;
        };
        std::vector<Open> open;
        explicit Walker(ElementIndex& target) : index(target) {}
        void closeFrom(int depth)
        {
            while (!open.empty() && open.back().depth >= depth) {
                index.byName_[open.back().list].lasts[open.back().at] = number;
                open.pop_back();
            }
        }
        bool for_each(pugi::xml_node& node) override
        {
            // Text has no name: most nodes are passed over without asking for their type.
            const char* name = node.name();
            if (!*name || node.type() != pugi::node_element)
                return true;
            closeFrom(depth());
            ++number;
            for (const quint8 at : index.beginningWith(static_cast<unsigned char>(name[0]))) {
                Named& list = index.byName_[at];
                // The first bytes match; most names differ at the second (a gathered name is a C string,
                // so the byte after its last is its terminator).
                const size_t size = list.name.size();
                if (name[1] != list.name.data()[1] || std::strncmp(name, list.name.data(), size) != 0 ||
                    name[size] != '\0')
                    continue;
                open.push_back({depth(), at, list.elements.size()});
                list.elements.push_back(node);
                list.numbers.push_back(number);
                list.lasts.push_back(number);
                break;
            }
            return true;
        }
    } walker(*this);
    pugi::xml_node(root).traverse(walker);
    walker.closeFrom(0);
}

const ElementIndex::Named* ElementIndex::named(std::string_view name) const
{
    if (name.empty())
        return nullptr;
    for (const quint8 index : beginningWith(static_cast<unsigned char>(name.front()))) {
        if (byName_[index].name == name)
            return &byName_[index];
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
    size_t begin = 0;
    size_t end = candidates->numbers.size();
    if (scope.root) {
        const auto& numbers = candidates->numbers;
        begin = size_t(std::upper_bound(numbers.begin(), numbers.end(), scope.first) - numbers.begin());
        end = size_t(std::upper_bound(numbers.begin(), numbers.end(), scope.last) - numbers.begin());
    }
    const std::string& attribute = read.attribute;
    for (size_t at = begin; at < end; ++at) {
        const pugi::xml_node& node = candidates->elements[at];
        if (!attribute.empty()) {
            const pugi::xml_attribute held = node.attribute(attribute.c_str());
            if (!held || (path.hasValue && path.value != held.value()))
                continue;
        }
        if (leadsTo(path, path.steps.size() - 1, node, scope.root) && !found(*candidates, at))
            return;
    }
}

pugi::xml_node ElementIndex::first(const char* path, const Scope& scope) const
{
    pugi::xml_node first;
    matches(path, scope, [&first](const Named& list, size_t at) {
        first = list.elements[at];
        return false;
    });
    return first;
}

std::vector<pugi::xml_node> ElementIndex::all(const char* path, const Scope& scope) const
{
    std::vector<pugi::xml_node> nodes;
    matches(path, scope, [&nodes](const Named& list, size_t at) {
        nodes.push_back(list.elements[at]);
        return true;
    });
    return nodes;
}

pugi::xml_node ElementIndex::firstChild(const Scope& scope, const char* name) const
{
    const Named* list = named(name);
    if (!list || !scope.root)
        return {};
    const auto& numbers = list->numbers;
    const auto begin =
        size_t(std::upper_bound(numbers.begin(), numbers.end(), scope.first) - numbers.begin());
    const auto end = size_t(std::upper_bound(numbers.begin(), numbers.end(), scope.last) - numbers.begin());
    for (size_t at = begin; at < end; ++at) {
        if (list->elements[at].parent() == scope.root)
            return list->elements[at];
    }
    return {};
}

std::vector<ElementIndex::Scope> ElementIndex::scopes(const char* path) const
{
    std::vector<Scope> parts;
    matches(path, {}, [&parts](const Named& list, size_t at) {
        parts.push_back({list.elements[at], list.numbers[at], list.lasts[at]});
        return true;
    });
    return parts;
}

} // namespace orvana::newsml
