// The readers answer their whole-document questions from an index of the elements by name; every
// answer must be the one XPath gives for the same text, in document order.
#include "model/newsml/NewsMLQuery.h"
#include "model/newsml/NewsMLText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvana::newsml::ElementIndex;

namespace {

// Names repeated at several depths, text around and between elements and CDATA, a processing
// instruction named like an element and a comment (kept when the document is parsed to keep them), a prefix,
// an element of a wanted name in the wrong place, a descendant step that only a farther ancestor satisfies,
// and predicates with and without a value.
const char* const kDocument = R"(<?xml version="1.0"?>
<newsMessage>
  <itemSet>
    <newsItem guid="1">
      <itemMeta><title>First</title><?title not an element?><!-- a remark --><role>lead</role><ns:title>prefixed</ns:title></itemMeta>
      <contentMeta>before <subject qcode="a:1"><name> Eco<![CDATA[no]]>my </name>after</subject><subject qcode="a:2"/></contentMeta>
      <contentSet>
        <inlineXML><nitf><body><body.content><p>one</p><title>inside the body</title></body.content></body></nitf></inlineXML>
        <remoteContent href="a.jpg" rendition="rnd:preview"/>
        <x><remoteContent href="not.a.child"/></x>
        <remoteContent href="b.mp3"/>
      </contentSet>
    </newsItem>
    <newsItem guid="2">
      <title>Not under itemMeta</title>
      <itemMeta><itemClass/><itemClass qcode="ninat:text"/></itemMeta>
      <contentSet><inlineData contenttype="text/plain">plain</inlineData></contentSet>
      <NewsComponent><DescriptiveMetadata>
        <Property FormalName="Category" Value="c"/><Property FormalName="Out Words" Value="ends"/>
      </DescriptiveMetadata></NewsComponent>
    </newsItem>
  </itemSet>
  <packageItem><groupSet><group><itemRef href="x.xml"/><itemRef/><group><itemRef href="y.xml"/></group></group></groupSet></packageItem>
</newsMessage>)";

// The document as the readers parse it, and parsed to keep its declaration, processing instructions
// and comments.
const unsigned kParseOptions[] = {pugi::parse_default, pugi::parse_full};

std::vector<pugi::xml_node> byXPath(const pugi::xml_node& from, const std::string& path)
{
    std::vector<pugi::xml_node> nodes;
    pugi::xpath_node_set set = from.select_nodes(path.c_str());
    set.sort();
    for (const pugi::xpath_node& found : set)
        nodes.push_back(found.node());
    return nodes;
}

TEST(ElementIndex, AnswersAsXPathDoes)
{
    for (const unsigned options : kParseOptions) {
        SCOPED_TRACE(options);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(kDocument, options));
        const char* const paths[] = {
            "//newsItem",
            "//itemMeta/title",
            "//title",
            "//itemMeta/role",
            "//contentMeta/subject/name",
            "//contentMeta/subject",
            "//contentSet//body.content",
            "//contentSet/inlineXML/nitf/body/body.content",
            "//newsItem//body.content",
            "//itemSet//contentSet//title",
            "//contentSet/remoteContent",
            "//contentSet/inlineData",
            "//itemMeta/itemClass[@qcode]",
            "//NewsComponent/DescriptiveMetadata/Property[@FormalName='Out Words']",
            "//NewsComponent/DescriptiveMetadata/Property[@FormalName='Out']",
            "//packageItem//itemRef[@href]",
            "//newsMessage",
            "//newsMessage/itemSet/newsItem/itemMeta/title",
            "//missing/title",
            "//itemMeta/missing",
        };
        const ElementIndex index(doc, {"newsItem", "title", "role", "name", "subject", "body.content",
                                       "remoteContent", "inlineData", "itemClass", "Property", "itemRef",
                                       "newsMessage", "missing"});
        for (const char* path : paths) {
            const std::vector<pugi::xml_node> expected = byXPath(doc, path);
            EXPECT_EQ(index.all(path), expected) << path;
            EXPECT_EQ(index.first(path), expected.empty() ? pugi::xml_node() : expected.front()) << path;
        }
        // Inside each news item: what XPath gives from the item for "." followed by the path, the items
        // asked in document order and back again.
        const std::vector<ElementIndex::Scope> items = index.scopes("//newsItem");
        ASSERT_EQ(items.size(), 2u);
        for (const size_t at : {0, 1, 0}) {
            const ElementIndex::Scope& item = items[at];
            EXPECT_EQ(item.root.name(), std::string("newsItem"));
            for (const char* path : paths) {
                const std::vector<pugi::xml_node> expected = byXPath(item.root, std::string(".") + path);
                EXPECT_EQ(index.all(path, item), expected) << item.root.attribute("guid").value() << path;
                EXPECT_EQ(index.first(path, item), expected.empty() ? pugi::xml_node() : expected.front())
                    << item.root.attribute("guid").value() << path;
            }
        }
        // A direct child of an item, not one further down.
        EXPECT_EQ(index.firstChild(items[1], "title"), items[1].root.child("title"));
        EXPECT_FALSE(index.firstChild(items[0], "title"));
        EXPECT_FALSE(index.firstChild(items[1], "itemClass"));
        // A name it was not asked to gather, and text of another form, find nothing.
        EXPECT_FALSE(index.first("//itemMeta"));
        EXPECT_FALSE(index.first("itemMeta/title"));
        EXPECT_FALSE(index.first("//itemMeta/title["));
        EXPECT_TRUE(index.all("//").empty());
    }
}

// Every element's text and element children, found from its number, are those the document gives.
TEST(ElementIndex, TextAndChildrenAsTheDocumentGivesThem)
{
    for (const unsigned options : kParseOptions) {
        SCOPED_TRACE(options);
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(kDocument, options));
        const ElementIndex index(doc, {"newsMessage", "newsItem"});
        const ElementIndex::Number root = index.find("//newsMessage");
        ASSERT_NE(root, 0u);
        size_t seen = 0;
        std::vector<ElementIndex::Number> pending{root};
        while (!pending.empty()) {
            const ElementIndex::Number element = pending.back();
            pending.pop_back();
            ++seen;
            const pugi::xml_node node = index.node(element);
            EXPECT_STREQ(index.name(element), node.name());
            EXPECT_EQ(index.text(element), orvana::newsml::nodeText(node)) << node.name();
            std::vector<pugi::xml_node> children;
            for (ElementIndex::Number child = index.firstChildElement(element); child;
                 child = index.nextSiblingElement(child)) {
                children.push_back(index.node(child));
                pending.push_back(child);
            }
            std::vector<pugi::xml_node> expected;
            for (const pugi::xml_node& child : node.children()) {
                if (child.type() == pugi::node_element)
                    expected.push_back(child);
            }
            EXPECT_EQ(children, expected) << node.name();
        }
        EXPECT_EQ(seen, byXPath(doc, "//*").size());
        // Inside an item, the first of a name.
        const std::vector<ElementIndex::Scope> items = index.scopes("//newsItem");
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(index.node(index.find("//newsItem", {})), items[0].root);
        EXPECT_EQ(index.find("//newsMessage", items[1]), 0u);
    }
}

} // namespace
