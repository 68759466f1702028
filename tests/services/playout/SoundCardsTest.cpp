// The recording devices a source can choose, and how a settings file names one.
#include "TestEnvironment.h"

#include "base/core/IniFile.h"
#include "services/playout/SoundCards.h"

#include <gtest/gtest.h>

using namespace orvana;

TEST(SoundCards, StoredChoiceFollowsTheDeviceId)
{
    const SoundCard usb{QByteArrayLiteral("alsa_input.usb-Desk_Mic-00.analog-stereo"),
                        QStringLiteral("Desk Mic"), true};
    const SoundCard hdmi{QByteArrayLiteral("alsa_input.hdmi"), QStringLiteral("HDMI"), false};
    const SoundCard line{QByteArrayLiteral("alsa_input.pci-0000_00_1f.3.analog-stereo"),
                         QStringLiteral("Line In"), true};
    const QList<SoundCard> devices{usb, hdmi, line};
    const QList<SoundCard> replugged{line, usb}; // the USB device came back second

    const struct
    {
        const char* what;
        QList<SoundCard> list;
        qint32 number;
        QByteArray id;
        qint32 expected;
    } cases[] = {
        {"none stored", devices, 0, {}, 0},
        {"none stored, whatever the id", devices, 0, line.Id, 0},
        {"by id", devices, 3, line.Id, 3},
        {"by id after the devices moved", replugged, 3, usb.Id, 2},
        {"id of a device that is gone", replugged, 2, hdmi.Id, 0},
        {"id of a device without the capture format", devices, 2, hdmi.Id, 0},
        {"no id: by number", devices, 1, {}, 1},
        {"no id: a number past the list", devices, 4, {}, 0},
        {"no id: a device without the capture format", devices, 2, {}, 0},
        {"negative number", devices, -1, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SoundCards::resolve(c.list, c.number, c.id), c.expected);
    }
}

TEST(SoundCards, ChoiceRoundTripsThroughTheSettingsFile)
{
    const QString path = test::homeFolder() + QStringLiteral("/Settings.ini");
    const QByteArray odd("hw:1,0 card=\"x\";\n\xc3\xa9");
    for (const QByteArray& id : {QByteArrayLiteral("alsa_input.usb-Mic-00.analog-stereo"), odd}) {
        IniFile ini(path);
        SoundCards::writeChoice(ini, 2, id);
        ASSERT_TRUE(ini.save());
        const SoundCards::StoredChoice read = SoundCards::readChoice(IniFile(path));
        EXPECT_EQ(read.Number, 2);
        EXPECT_EQ(read.Id, id);
    }
    // A plain id stays readable in the file.
    EXPECT_EQ(SoundCards::idText(QByteArrayLiteral("alsa_input.usb-Mic-00.analog-stereo")),
              QStringLiteral("alsa_input.usb-Mic-00.analog-stereo"));

    // No choice: "0", and the id goes.
    IniFile ini(path);
    SoundCards::writeChoice(ini, 0, QByteArrayLiteral("anything"));
    ASSERT_TRUE(ini.save());
    const IniFile back(path);
    EXPECT_EQ(back.readString(QStringLiteral("Audio"), QStringLiteral("SoundCard")), QStringLiteral("0"));
    EXPECT_FALSE(back.hasKey(QStringLiteral("Audio"), QStringLiteral("SoundCardId")));
    // A file without the keys, or with a number that is no number, names no device.
    IniFile empty;
    empty.writeString(QStringLiteral("Audio"), QStringLiteral("SoundCard"), QStringLiteral("two"));
    EXPECT_EQ(SoundCards::readChoice(empty).Number, 0);
    EXPECT_EQ(SoundCards::readChoice(IniFile()).Number, 0);
}

TEST(SoundCards, InstalledListerReplacesTheSystemList)
{
    SoundCards::setDeviceLister([] {
        return QList<SoundCard>{{QByteArrayLiteral("fake"), QStringLiteral("Fake"), true}};
    });
    const QList<SoundCard> listed = SoundCards::recordingDevices();
    SoundCards::setDeviceLister({});
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].Name, QStringLiteral("Fake"));
    // Without a sound server the system's list may be empty; a null device never offers the format.
    EXPECT_FALSE(SoundCards::offersCaptureFormat(QAudioDevice()));
    EXPECT_FALSE(SoundCards::audioDevice(0, {}).has_value());
}
