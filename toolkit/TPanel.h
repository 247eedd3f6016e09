#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

// The title strip: a caption drawn left-aligned right inside a raised 1-pixel bevel, vertically
// centred, on its colour. It never takes the focus. Its mouse events reach the callbacks in strip
// coordinates; while the left button pressed on it is held, every move and the release reach it,
// also outside the window (negative or large X, Y). The second click of a double-click is reported
// as a press. OnCaptureLost tells that the left release will not come (the strip was hidden, the
// window deactivated, or a move shows the left button no longer held), so a drag can end soundly.
class TPanel : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(QColor fontColor READ fontColor WRITE setFontColor)
    Q_PROPERTY(Qt::Alignment align READ align WRITE setAlign)

public:
    static constexpr int BevelWidth = 1;

    explicit TPanel(QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QColor fontColor() const { return m_fontColor; }
    void setFontColor(const QColor &color);
    // Qt::AlignTop keeps the strip at the top of its parent, as wide as the parent, at its own
    // height. Empty: placed by its geometry.
    Qt::Alignment align() const { return m_align; }
    void setAlign(Qt::Alignment align);

    // True from a left press on the strip until its release or the loss of the capture.
    bool leftHeld() const { return m_leftHeld; }

    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)> OnMouseDown;
    std::function<void(Qt::KeyboardModifiers shift, int x, int y)> OnMouseMove;
    std::function<void(Qt::MouseButton button, Qt::KeyboardModifiers shift, int x, int y)> OnMouseUp;
    std::function<void()> OnCaptureLost;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void press(QMouseEvent *event);
    void loseCapture();
    void dockInParent();

    QString m_caption;
    QColor m_color = Qt::black;
    QColor m_fontColor = Qt::black;
    Qt::Alignment m_align;
    bool m_leftHeld = false;
    QWidget *m_dockParent = nullptr;
};
