#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QPainter;

// A control that paints itself: its caption in its font colour on its colour, opaque, never taking
// the keyboard focus. It follows its parent to keep itself docked there by its align: each control
// says in dockInParent() what its align means.
class TGraphicControl : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString caption READ caption WRITE setCaption)
    Q_PROPERTY(QColor color READ color WRITE setColor)
    Q_PROPERTY(QColor fontColor READ fontColor WRITE setFontColor)
    Q_PROPERTY(Qt::Alignment align READ align WRITE setAlign)

public:
    explicit TGraphicControl(QWidget *parent = nullptr);

    QString caption() const { return m_caption; }
    void setCaption(const QString &caption);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    QColor fontColor() const { return m_fontColor; }
    void setFontColor(const QColor &color);
    Qt::Alignment align() const { return m_align; }
    void setAlign(Qt::Alignment align);

protected:
    // Places the control in its parent by its align; called when the align is set, on redock(),
    // and whenever the parent's size or contents rectangle changes. Not pure: the parent may still
    // resize while the control is being destroyed.
    virtual void dockInParent(QWidget *) {}
    // Watches the current parent (it may have changed since the last call) and docks in it.
    void redock();
    // For controls whose size hint follows the caption.
    virtual void captionChanged() {}

    // A press and the second click of a double-click alike, already accepted.
    virtual void press(QMouseEvent *event) = 0;

    void drawCaption(QPainter &painter, const QRect &rect, int flags) const;

    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString m_caption;
    QColor m_color = Qt::black;
    QColor m_fontColor = Qt::black;
    Qt::Alignment m_align;
    QWidget *m_dockParent = nullptr;
};
