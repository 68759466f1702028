#include "model/newsml/NewsMLQuery.h"

#include <cstring>

namespace orvana::newsml {

namespace {

// One step of a path: a name, reached from the step before as a child or as any descendant.
struct Step
{
    std::string_view name;
    bool descendant = false;
};

// A parsed path; `valid` is false for text not of the form the index answers.
struct Path
{
    std::vector<Step> steps;
    std::string_view attribute; // of the predicate; empty: none
    bool hasValue = false;
    std::string_view value;
    bool valid = false;
};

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

// True when the steps before `step` lead to `node` (which matched `step`).
bool leadsTo(const Path& path, size_t step, const pugi::xml_node& node)
{
    if (step == 0)
        return true; // the first step may stand anywhere below the document
    const Step& before = path.steps[step - 1];
    if (!path.steps[step].descendant) {
        const pugi::xml_node parent = node.parent();
        return named(parent, before.name) && leadsTo(path, step - 1, parent);
    }
    for (pugi::xml_node ancestor = node.parent(); ancestor; ancestor = ancestor.parent()) {
        if (named(ancestor, before.name) && leadsTo(path, step - 1, ancestor))
            return true;
    }
    return false;
}

} // namespace

ElementIndex::ElementIndex(const pugi::xml_node& root, std::initializer_list<const char*> names)
    : byFirstByte_(256)
{
    for (const char* name : names) {
        if (!name || !*name || named(name))
            continue;
        byFirstByte_[static_cast<unsigned char>(name[0])].push_back(quint8(byName_.size()));
        byName_.push_back({std::string_view(name), {}});
    }
    // One walk in document order (the library's own, which does not recurse).
    struct Walker : pugi::xml_tree_walker
    {
        ElementIndex& index;
        explicit Walker(ElementIndex& target) : index(target) {}
        bool for_each(pugi::xml_node& node) override
        {
            if (node.type() != pugi::node_element)
                return true;
            const char* name = node.name();
            for (const quint8 at : index.byFirstByte_[static_cast<unsigned char>(name[0])]) {
                if (std::strcmp(name, index.byName_[at].name.data()) == 0) {
                    index.byName_[at].elements.push_back(node);
                    break;
                }
            }
            return true;
        }
    } walker(*this);
    pugi::xml_node(root).traverse(walker);
}

const ElementIndex::Named* ElementIndex::named(std::string_view name) const
{
    if (name.empty())
        return nullptr;
    for (const quint8 index : byFirstByte_[static_cast<unsigned char>(name.front())]) {
        if (byName_[index].name == name)
            return &byName_[index];
    }
    return nullptr;
}

std::vector<pugi::xml_node> ElementIndex::matches(const char* text, bool firstOnly) const
{
    std::vector<pugi::xml_node> found;
    const Path path = parse(text);
    if (!path.valid)
        return found;
    const Named* candidates = named(path.steps.back().name);
    if (!candidates)
        return found;
    const std::string attribute(path.attribute);
    for (const pugi::xml_node& node : candidates->elements) {
        if (!attribute.empty()) {
            const pugi::xml_attribute held = node.attribute(attribute.c_str());
            if (!held || (path.hasValue && path.value != held.value()))
                continue;
        }
        if (!leadsTo(path, path.steps.size() - 1, node))
            continue;
        found.push_back(node);
        if (firstOnly)
            break;
    }
    return found;
}

pugi::xml_node ElementIndex::first(const char* path) const
{
    const std::vector<pugi::xml_node> found = matches(path, true);
    return found.empty() ? pugi::xml_node() : found.front();
}

std::vector<pugi::xml_node> ElementIndex::all(const char* path) const
{
    return matches(path, false);
}

} // namespace orvana::newsml
