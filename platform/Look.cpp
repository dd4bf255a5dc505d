#include "Look.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <cstring>

namespace platform {

namespace {

// Set on a window that keeps the classic look: its menus take its font and colours, and it draws its
// controls as enabled while it is disabled.
constexpr char ClassicWindow[] = "kestrolaClassicWindow";

// Whether the windows take the classic style's own palette (no style was asked for).
bool g_classicPalette = false;

// The font the fixed layouts are measured for, every property of it settled, so that no font the desktop
// gives a kind of control (buttons, labels, lists) fills in anything.
QFont dialogFont()
{
    QFont dialog(QStringLiteral("Liberation Sans"));
    dialog.setPointSizeF(8.25);
    dialog.setWeight(QFont::Normal);
    dialog.setItalic(false);
    dialog.setResolveMask(QFont::AllPropertiesResolved);
    return dialog;
}

// The classic style's own colours, every one of them: those it leaves unset would come from the desktop.
QPalette classicPalette()
{
    QPalette classic = QApplication::style()->standardPalette();
    classic.setResolveMask(~QPalette::ResolveMask(0));
    return classic;
}

// The control a painter paints on, when it paints on one.
const QWidget *paintedWidget(const QPainter *painter)
{
    QPaintDevice *device = painter ? painter->device() : nullptr;
    return device && device->devType() == QInternal::Widget ? static_cast<const QWidget *>(device) : nullptr;
}

// A control that is disabled only because its window is, in a window that keeps the enabled look.
bool drawnAsEnabled(const QWidget *control)
{
    if (!control || control->isEnabled())
        return false;
    const QWidget *window = control->window();
    if (window->isEnabled() || !window->property(ClassicWindow).toBool())
        return false;
    for (const QWidget *w = control; w != window; w = w->parentWidget()) {
        if (w->testAttribute(Qt::WA_ForceDisabled))
            return false; // disabled in its own right
    }
    return true;
}

// How deep the style is in drawing calls: only a control's own calls are looked at, not the ones the
// style makes for the parts of a control (it may draw a part disabled on purpose, as a scroll bar with
// nothing to scroll).
int g_drawingDepth = 0;

/**
 * For the length of one drawing call, the option of a control drawn as enabled says so. The option
 * belongs to the caller, who built it for this call; it is put back as it was afterwards.
 */
class EnabledOption
{
public:
    EnabledOption(const QStyleOption *option, const QWidget *control)
    {
        const bool own = g_drawingDepth++ == 0;
        if (!own || !option || (option->state & QStyle::State_Enabled) || !drawnAsEnabled(control))
            return;
        // a menu bar item is drawn as its own command or menu is (a menu is disabled with its window)
        if (const auto *bar = qobject_cast<const QMenuBar *>(control)) {
            if (const QAction *action = bar->actionAt(option->rect.center())) {
                const QMenu *menu = action->menu();
                if (menu ? menu->testAttribute(Qt::WA_ForceDisabled) : !action->isEnabled())
                    return;
            }
        }
        m_option = const_cast<QStyleOption *>(option);
        m_group = m_option->palette.currentColorGroup();
        m_option->state |= QStyle::State_Enabled;
        m_option->palette.setCurrentColorGroup(
            control->isActiveWindow() ? QPalette::Active : QPalette::Inactive);
    }
    ~EnabledOption()
    {
        --g_drawingDepth;
        if (!m_option)
            return;
        m_option->state &= ~QStyle::State_Enabled;
        m_option->palette.setCurrentColorGroup(m_group);
    }
    EnabledOption(const EnabledOption &) = delete;
    EnabledOption &operator=(const EnabledOption &) = delete;

private:
    QStyleOption *m_option = nullptr;
    QPalette::ColorGroup m_group = QPalette::Disabled;
};

/**
 * The classic style, or the style the user asked for, with two additions. A control disabled only because
 * its window is disabled is drawn as enabled, in a window that keeps the enabled look. With the classic
 * style, the menu bar's overflow chevron is drawn here: the style would load it from a picture file, and
 * reading the first picture file makes Qt load every image plugin it has, which costs more at start-up than
 * building the main window.
 */
class ClassicStyle : public QProxyStyle
{
public:
    ClassicStyle(QStyle *base, bool drawChevron) : QProxyStyle(base), m_drawChevron(drawChevron) { }

    using QProxyStyle::polish;

    // A menu is a window of its own, which takes nothing from the window it belongs to; message boxes
    // and other dialogs belong to no window of ours. Both take the classic font and colours here, before
    // they are first shown.
    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        const QWidget *owner = widget->parentWidget() ? widget->parentWidget()->window() : nullptr;
        const bool ourMenu = qobject_cast<QMenu *>(widget) && owner && owner->property(ClassicWindow).toBool();
        if (ourMenu || qobject_cast<QDialog *>(widget)) {
            widget->setFont(dialogFont());
            if (g_classicPalette)
                widget->setPalette(classicPalette());
        }
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        const EnabledOption enabled(option, widget);
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        const EnabledOption enabled(option, widget);
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        const EnabledOption enabled(option, widget);
        QProxyStyle::drawComplexControl(control, option, painter, widget);
    }

    // labels draw their text here, knowing only whether they are enabled
    void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &palette, bool enabled,
                      const QString &text, QPalette::ColorRole textRole) const override
    {
        if (!enabled && g_drawingDepth == 0 && drawnAsEnabled(paintedWidget(painter)))
            enabled = true;
        QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, textRole);
    }

    // A disabled picture label hands over its picture already greyed: draw its own picture instead. On a
    // screen scaled up, the label hands it over scaled to the screen's pixels: so is its own then.
    void drawItemPixmap(QPainter *painter, const QRect &rect, int alignment, const QPixmap &pixmap) const override
    {
        const auto *label = qobject_cast<const QLabel *>(paintedWidget(painter));
        if (label && g_drawingDepth == 0 && drawnAsEnabled(label)) {
            QPixmap own = label->pixmap();
            if (!own.isNull() && own.size() != pixmap.size()) {
                own = QPixmap::fromImage(
                    own.toImage().scaled(pixmap.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
                own.setDevicePixelRatio(pixmap.devicePixelRatio());
            }
            if (!own.isNull()) {
                QProxyStyle::drawItemPixmap(painter, rect, alignment, own);
                return;
            }
        }
        QProxyStyle::drawItemPixmap(painter, rect, alignment, pixmap);
    }

    QIcon standardIcon(StandardPixmap which, const QStyleOption *option, const QWidget *widget) const override
    {
        if (!m_drawChevron
            || (which != SP_ToolBarHorizontalExtensionButton && which != SP_ToolBarVerticalExtensionButton))
            return QProxyStyle::standardIcon(which, option, widget);
        QPixmap chevron(8, 8);
        chevron.fill(Qt::transparent);
        QPainter p(&chevron);
        p.setPen(Qt::black);
        for (int i = 0; i < 2; ++i) {
            const int x = 1 + 4 * i;
            if (which == SP_ToolBarHorizontalExtensionButton) {
                p.drawLine(x, 1, x + 2, 3);
                p.drawLine(x + 2, 4, x, 6);
            } else {
                p.drawLine(1, x, 3, x + 2);
                p.drawLine(4, x + 2, 6, x);
            }
        }
        return QIcon(chevron);
    }

private:
    bool m_drawChevron;
};

/**
 * Gives a disabled window the colours of an enabled one: its palette's disabled colours become those it
 * would be drawn with enabled, and go back when it is enabled again. Controls that take their colours
 * straight from the palette (text boxes, list backgrounds) then look enabled too.
 */
class EnabledColours : public QObject
{
public:
    explicit EnabledColours(QWidget *window) : QObject(window), m_window(window)
    {
        window->installEventFilter(this);
        follow();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window
            && (event->type() == QEvent::EnabledChange
                || (m_swapped && event->type() == QEvent::ActivationChange)))
            follow();
        return false;
    }

private:
    void follow()
    {
        if (m_window->isEnabled()) {
            if (m_swapped) {
                m_swapped = false;
                m_window->setPalette(m_hadOwnPalette ? m_own : QPalette());
            }
            return;
        }
        if (!m_swapped) {
            m_hadOwnPalette = m_window->testAttribute(Qt::WA_SetPalette);
            m_own = m_window->palette();
            m_swapped = true;
        }
        const QPalette::ColorGroup shown = m_window->isActiveWindow() ? QPalette::Active : QPalette::Inactive;
        QPalette enabledLook = m_own;
        for (int role = 0; role < QPalette::NColorRoles; ++role) {
            const auto r = QPalette::ColorRole(role);
            enabledLook.setBrush(QPalette::Disabled, r, m_own.brush(shown, r));
        }
        m_window->setPalette(enabledLook);
    }

    QWidget *m_window;
    QPalette m_own;
    bool m_hadOwnPalette = false;
    bool m_swapped = false;
};

} // namespace

void applyClassicLook(QApplication &app, bool styleRequested)
{
    const QStyle *current = QApplication::style();
    if (const auto *ours = dynamic_cast<const ClassicStyle *>(current))
        current = ours->baseStyle();
    QStyle *base = QStyleFactory::create(styleRequested ? current->name() : QStringLiteral("Windows"));
    if (base)
        QApplication::setStyle(new ClassicStyle(base, !styleRequested));
    // The classic look is one whole: its light dialog colours, whatever colours the desktop uses. A style
    // the user asked for keeps the desktop's colours.
    g_classicPalette = base && !styleRequested;
    if (g_classicPalette)
        QApplication::setPalette(classicPalette());
    app.setFont(dialogFont());
}

void keepClassicLook(QWidget *window)
{
    // Qt hands a window's font and palette down only to the controls whose font or palette that changes,
    // and only those then ignore what the desktop sets later: a different value first reaches every one.
    const QFont dialog = dialogFont();
    QFont other = dialog;
    other.setPointSizeF(dialog.pointSizeF() + 1);
    window->setFont(other);
    window->setFont(dialog);
    if (g_classicPalette) {
        const QPalette classic = classicPalette();
        QPalette otherColours = classic;
        otherColours.setColor(QPalette::Window, classic.color(QPalette::Window).darker());
        window->setPalette(otherColours);
        window->setPalette(classic);
    }
    window->setProperty(ClassicWindow, true);
    new EnabledColours(window);
}

void setWindowFrame(QWidget *window, bool minimizeButton)
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
        | Qt::WindowCloseButtonHint;
    if (minimizeButton)
        flags |= Qt::WindowMinimizeButtonHint;
    window->setWindowFlags(flags);
}

void setPointSize(QWidget *control, double points)
{
    QFont f = control->font();
    f.setPointSizeF(points);
    control->setFont(f);
}

bool styleRequested(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE"))
        return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-style") == 0 || std::strncmp(argv[i], "-style=", 7) == 0
            || std::strcmp(argv[i], "--style") == 0 || std::strncmp(argv[i], "--style=", 8) == 0)
            return true;
    }
    return false;
}

} // namespace platform
