// The home-page link on a label: how it looks, what the pointer does over it, what a click
// opens, the length rule of its address, and letting go of a label that is destroyed.

#include <memory>

#include <gtest/gtest.h>
#include <QDesktopServices>
#include <QLabel>
#include <QUrl>
#include <QtTest/QTest>

#include "app/qt/hyperlink.h"

namespace orla::test {
namespace {

// Receives what the link asks the desktop to open.
class UrlCatcher : public QObject {
    Q_OBJECT

  public:
    // URLs in order of arrival; its size tells a test how many clicks have opened something.
    QList<QUrl> opened;

  public slots:
    // Called by name through the meta-object system, so it must stay a slot and keep the name that
    // SetUp registers.
    void Open(const QUrl& url) { opened << url; }
};

// Pixel counts for telling the two link colours apart; pixels of neither strong colour are left
// out.
struct Colours {
    int red = 0;
    int blue = 0;
};

// Puts a label in a shown window and catches http addresses instead of letting a browser open. The
// link starts unattached, so each test decides when to call Attach.
class HyperLinkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        parent.setFont(QFont(parent.font().family(), 12));
        parent.resize(300, 100);
        // The parent owns the label, so the fixture never deletes it.
        label = new QLabel(QStringLiteral("www.label.example"), &parent);
        label->setGeometry(20, 30, 200, 24);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
        // The handler is registered for the whole process, so TearDown removes it before the
        // catcher is destroyed with the fixture.
        QDesktopServices::setUrlHandler("http", &catcher, "Open");
    }
    void TearDown() override { QDesktopServices::unsetUrlHandler("http"); }

    // The strongly red and strongly blue pixels of the label as it paints itself now.
    Colours Painted() const {
        // grab() renders the label at once, so its current state can be counted without waiting
        // for a repaint on screen.
        const QImage image = label->grab().toImage();
        Colours colours;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // The limits skip blended glyph edges: pure red (255, 0, 0) counts, but red half
                // mixed with white (255, 128, 128) does not.
                if (pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80) ++colours.red;
                if (pixel.blue() > 200 && pixel.red() < 80 && pixel.green() < 80) ++colours.blue;
            }
        }
        return colours;
    }
    // Goes to whatever `label` points at, so a test that replaces the label must reassign the
    // pointer first.
    void Click() const {
        QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(5, 5));
    }

    UrlCatcher catcher;
    QWidget parent;
    QLabel* label = nullptr;
    // Declared last and so destroyed first, while the label and its parent still exist.
    CHyperLink link;
};

TEST_F(HyperLinkTest, DrawsBlueUnderlinedAndRedWhileThePointerIsOverIt) {
    ASSERT_TRUE(link.Attach(label));
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    const Colours idle = Painted();
    EXPECT_GT(idle.blue, 0);
    EXPECT_EQ(idle.red, 0);

    QTest::mouseMove(label, QPoint(5, 5));
    EXPECT_EQ(QWidget::mouseGrabber(), label);
    EXPECT_GT(Painted().red, 0);
    EXPECT_EQ(Painted().blue, 0);

    // The right and bottom edges still count as over the label.
    QTest::mouseMove(label, QPoint(label->width(), label->height()));
    EXPECT_EQ(QWidget::mouseGrabber(), label);
    EXPECT_GT(Painted().red, 0);

    // The label is 200 by 24, so its last pixel is (199, 23). The point (200, 24) above still
    // counted as over it; x = 201 is the first column outside.
    QTest::mouseMove(label, QPoint(label->width() + 1, label->height()));
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(Painted().red, 0);
    EXPECT_GT(Painted().blue, 0);
}

TEST_F(HyperLinkTest, OpensItsAddressOnReleaseOfTheLeftButtonOnly) {
    ASSERT_TRUE(link.Attach(label));
    ASSERT_TRUE(link.SetAddress(QStringLiteral("http://www.halvern.example/")));
    QTest::mousePress(label, Qt::LeftButton, {}, QPoint(5, 5));
    // The press alone must open nothing.
    EXPECT_TRUE(catcher.opened.isEmpty());
    QTest::mouseRelease(label, Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl("http://www.halvern.example/"));

    QTest::mouseClick(label, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(catcher.opened.size(), 1);
}

struct AddressCase {
    const char* name;
    // Length of the whole address, scheme and closing slash included.
    int length;
    bool accepted;
};

class HyperLinkAddressTest : public HyperLinkTest,
                             public ::testing::WithParamInterface<AddressCase> {};

TEST_P(HyperLinkAddressTest, TakesAtMost31Characters) {
    ASSERT_TRUE(link.Attach(label));
    const QString prefix = QStringLiteral("http://www.");
    const QString suffix = QStringLiteral(".example/");
    // Prefix and suffix take 11 + 9 = 20 characters, so 31 needs 11 filler letters and 32 needs
    // 12.
    const QString address =
        prefix + QString(GetParam().length - prefix.size() - suffix.size(), 'a') + suffix;
    ASSERT_EQ(address.size(), GetParam().length);
    EXPECT_EQ(link.SetAddress(address), GetParam().accepted);
    Click();
    ASSERT_EQ(catcher.opened.size(), 1);
    // A refused address leaves the label opening its own text.
    EXPECT_EQ(catcher.opened[0],
              GetParam().accepted ? QUrl(address) : QUrl("http://www.label.example"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, HyperLinkAddressTest,
                         ::testing::Values(AddressCase{"Of31", 31, true},
                                           AddressCase{"Of32", 32, false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(HyperLinkTest, AttachesOnceAndLetsGoOfALabelThatIsDestroyed) {
    EXPECT_FALSE(link.Attach(nullptr));
    ASSERT_TRUE(link.Attach(label));
    // Set so that the last check can show that this address does not survive the label.
    ASSERT_TRUE(link.SetAddress(QStringLiteral("http://www.halvern.example/")));
    auto* second = new QLabel(QStringLiteral("www.second.example"), &parent);
    EXPECT_FALSE(link.Attach(second));

    // Deleting a child also takes it out of its parent, so the parent will not delete it again.
    delete label;
    label = second;
    EXPECT_EQ(link.Detach(), nullptr);
    // Detached with both texts gone: a new label opens its own text.
    ASSERT_TRUE(link.Attach(second));
    second->setGeometry(20, 30, 200, 24);
    // A child created after its parent was shown stays hidden until shown itself.
    second->show();
    Click();
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened[0], QUrl("http://www.second.example"));
}

TEST_F(HyperLinkTest, DetachWhileHoveringGivesBackTheLabelAndTheMouse) {
    ASSERT_TRUE(link.Attach(label));
    QTest::mouseMove(label, QPoint(5, 5));
    // Makes sure the hover has really begun, or the release checked below would prove nothing.
    ASSERT_EQ(QWidget::mouseGrabber(), label);
    EXPECT_EQ(link.Detach(), label);
    EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
    EXPECT_EQ(label->cursor().shape(), Qt::ArrowCursor);
    // The label itself lives on and still receives the click, but it no longer acts as a link.
    Click();
    EXPECT_TRUE(catcher.opened.isEmpty());
}

}  // namespace
}  // namespace orla::test

#include "hyperlink_test.moc"
