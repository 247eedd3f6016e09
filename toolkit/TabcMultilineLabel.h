#pragma once

#include <QStringList>
#include <QWidget>

// A label that shows a list of lines, one below the other, left-aligned, tabs expanded, never
// wrapped, sized to its text and opaque in its background colour.
class TabcMultilineLabel : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QStringList lines READ Lines WRITE setLines)

public:
    explicit TabcMultilineLabel(QWidget *parent = nullptr);

    QStringList Lines() const { return lines; }
    void SetLines(const QStringList &value);
    void setLines(const QStringList &value) { SetLines(value); } // for the window definition

    // The lines joined by CR LF, with line breaks at the very end removed.
    QString Caption() const;
    // The lines as shown, one entry per line on the screen.
    QStringList DisplayedLines() const;

    // Lines keep the pitch the screen font had at this size: a fifth more than the character height.
    int LineHeight() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void AdjustSize();

    QStringList lines;
};
