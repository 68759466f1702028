// The stand-ins of the maker's controls: the image combo box, the grouped settings list, the keyed tree
// and the key filter of a text box.
#include "ui/widgets/ControlHelpers.h"
#include "ui/widgets/ImageList.h"
#include "ui/widgets/KeyedTreeWidget.h"
#include "ui/widgets/uComboImageBox.h"
#include "ui/widgets/uListSettings.h"

#include <QBuffer>
#include <QImage>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace orvana;

TEST(uComboImageBox, StartsWithoutSelectionAndSelectsByItemData)
{
    QImage picture(4, 4, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    ImageList images;
    images.AddImage(QStringLiteral("RSS"), png);
    // ImageList keeps bytes that are not a picture under their key, so HasImage is still true for
    // them.
    images.AddImage(QStringLiteral("broken"), QByteArray("no picture"));
    EXPECT_TRUE(images.HasImage(QStringLiteral("broken")));

    uComboImageBox combo;
    combo.SetImageList(&images);
    QSignalSpy changed(&combo, &uComboImageBox::SelectionChanged);
    // The key scat0 has no image, so only the RSS item gets an icon. Adding items leaves the
    // selection at -1.
    combo.AddItem(QStringLiteral("Story Categories"), 0, QStringLiteral("scat0"));
    combo.AddItem(QStringLiteral("--RSS"), 500, QStringLiteral("RSS"));
    EXPECT_EQ(combo.ListIndex(), -1);
    EXPECT_FALSE(combo.itemIcon(1).isNull());
    EXPECT_TRUE(combo.itemIcon(0).isNull());

    EXPECT_TRUE(combo.SelectItemData(500));
    EXPECT_EQ(combo.ListIndex(), 1);
    EXPECT_EQ(combo.Text(), QStringLiteral("--RSS"));
    EXPECT_EQ(combo.ItemData(combo.ListIndex()), 500);
    // Data that no item holds makes SelectItemData return false and clears the selection, rather
    // than keeping the previous one.
    EXPECT_FALSE(combo.SelectItemData(7));
    EXPECT_EQ(combo.ListIndex(), -1);
    // With two items, index 5 is out of range and leaves -1, and ItemData of -1 reads 0.
    combo.SetListIndex(5);
    EXPECT_EQ(combo.ListIndex(), -1);
    EXPECT_EQ(combo.ItemData(-1), 0);
    // At least the selection of 500 and the clearing were reported; more emissions are allowed.
    EXPECT_GE(changed.count(), 2);
}

TEST(uListSettings, KeepsABooleanPerKeyAndReportsChanges)
{
    uListSettings list;
    EXPECT_TRUE(list.AddGroup(QStringLiteral("AUDIOANDSTORIES"), QStringLiteral("Linking")));
    // Group keys compare without case, so the lower-case duplicate is refused.
    EXPECT_FALSE(list.AddGroup(QStringLiteral("audioandstories"), QStringLiteral("Again")));
    EXPECT_TRUE(list.AddBooleanSetting(QStringLiteral("AUDIOANDSTORIES"), QStringLiteral("AutoAssign"),
                                       QStringLiteral("Assign"), true));
    // A setting under an unknown group is refused.
    EXPECT_FALSE(list.AddBooleanSetting(QStringLiteral("MISSING"), QStringLiteral("Other"),
                                        QStringLiteral("x"), true));
    // A second setting with the same key is refused, so the first value, true, stays.
    EXPECT_FALSE(list.AddBooleanSetting(QStringLiteral("AUDIOANDSTORIES"), QStringLiteral("AutoAssign"),
                                        QStringLiteral("x"), false));
    EXPECT_TRUE(list.Value(QStringLiteral("AutoAssign")));
    // An unknown key reads false.
    EXPECT_FALSE(list.Value(QStringLiteral("Unknown")));

    QSignalSpy changed(&list, &uListSettings::ValueChanged);
    list.SetValue(QStringLiteral("AutoAssign"), true); // no change: nothing raised
    EXPECT_EQ(changed.count(), 0);
    list.SetValue(QStringLiteral("AutoAssign"), false);
    ASSERT_EQ(changed.count(), 1);
    // The signal's first argument is the key of the setting that changed.
    EXPECT_EQ(changed.at(0).at(0).toString(), QStringLiteral("AutoAssign"));
    EXPECT_FALSE(list.Value(QStringLiteral("AutoAssign")));
}

TEST(KeyedTreeWidget, HangsNodesUnderTheirParentKeys)
{
    KeyedTreeWidget tree;
    // An empty parent key puts the node at the top level.
    tree.AddNode(QString(), QStringLiteral("c0"), QStringLiteral("Story Categories"), QString());
    tree.AddNode(QStringLiteral("c0"), QStringLiteral("c200"), QStringLiteral("News"), QString());
    tree.AddNode(QStringLiteral("c200"), QStringLiteral("c210"), QStringLiteral("Local"), QString());
    // Reusing the key c200 keeps the first node, so its text stays "News" and the tree keeps one
    // top-level item.
    tree.AddNode(QStringLiteral("c0"), QStringLiteral("c200"), QStringLiteral("Twice"), QString());
    EXPECT_EQ(tree.topLevelItemCount(), 1);
    ASSERT_NE(tree.Node(QStringLiteral("c210")), nullptr);
    EXPECT_EQ(tree.Node(QStringLiteral("c210"))->parent(), tree.Node(QStringLiteral("c200")));
    EXPECT_EQ(tree.Node(QStringLiteral("c200"))->text(0), QStringLiteral("News"));
    EXPECT_EQ(KeyedTreeWidget::KeyOf(tree.Node(QStringLiteral("c210"))), QStringLiteral("c210"));
    EXPECT_EQ(tree.SelectedItem(), nullptr);
}

TEST(ControlHelpers, KeyFilterDropsReplacesAndPasses)
{
    QLineEdit box;
    // The filter's result decides each key: 0 drops it, another code replaces it, and the same
    // code lets it through.
    ControlHelpers::SetKeyPressFilter(&box, [](qint32 key) {
        if (key == 'x')
            return 0;
        if (key == 'a')
            return qint32('A');
        return key;
    });
    // Typing xaxb1 drops both x, turns a into A, and keeps b and 1, giving Ab1.
    QTest::keyClicks(&box, QStringLiteral("xaxb1"));
    EXPECT_EQ(box.text(), QStringLiteral("Ab1"));
    QTest::keyClick(&box, Qt::Key_Backspace);
    EXPECT_EQ(box.text(), QStringLiteral("Ab"));

    QComboBox list;
    list.addItem(QStringLiteral("a"), 4);
    list.addItem(QStringLiteral("b"), 2);
    // FindItemData matches item data, not text, so data 2 is found at index 1, and data 9 gives
    // -1.
    EXPECT_EQ(ControlHelpers::FindItemData(&list, 2), 1);
    EXPECT_EQ(ControlHelpers::FindItemData(&list, 9), -1);
}
