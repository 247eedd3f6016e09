#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

// A flat caption button: a graphic control that never takes the keyboard focus. At rest it shows its
// caption on its colour with no edge; hovered while the application is active it shows a raised
// 1-pixel edge; held down with the mouse over it, a sunken edge and the caption 1 pixel right and down.
// A left press on it is released over it: OnClick, then clicked(). Every mouse event on it is taken,
// so its parent (the title strip) never starts a drag from it.
class TabcPicSpeedBtn : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(QColor fontColor READ fontColor WRITE setFontColor)
    Q_PROPERTY(bool popup READ popup WRITE setPopup)
    Q_PROPERTY(Qt::Alignment align READ align WRITE setAlign)

public:
    enum class Edge { None, Raised, Sunken };

    explicit TabcPicSpeedBtn(QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QColor fontColor() const { return m_fontColor; }
    void setFontColor(const QColor &color);
    // Flat: the edge shows only while hovered or pressed. Off, the raised edge shows at rest too.
    bool popup() const { return m_popup; }
    void setPopup(bool popup);
    // Qt::AlignRight docks the button to the right end of its parent's contents rectangle, full
    // height, next to the buttons docked before it (the right-most stays right-most). Empty: placed
    // by its geometry.
    Qt::Alignment align() const { return m_align; }
    void setAlign(Qt::Alignment align);

    // The look as painted now.
    Edge edge() const;
    bool isDown() const { return m_down && m_over; }

    QSize sizeHint() const override;

    std::function<void()> OnClick;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void press(QMouseEvent *event);
    void setOver(bool over);
    void dockInParent();

    QString m_caption;
    QColor m_color = Qt::black;
    QColor m_fontColor = Qt::black;
    bool m_popup = true;
    Qt::Alignment m_align;
    bool m_down = false; // left button pressed on the button and not yet released
    bool m_over = false; // pointer over the button
    QWidget *m_dockParent = nullptr;
};
