#ifndef SEEDTEXTFIELD_H
#define SEEDTEXTFIELD_H

#include <QObject>
#include <QString>

class QLineEdit;

// Gives a line edit whose seed text is its content (not a placeholder) the
// manners of a search box: focusing it selects the seed text so typing
// replaces it, leaving it empty brings the seed text back, and the text
// typed is reported with the seed text standing for nothing typed.
class SeedTextField : public QObject
{
    Q_OBJECT
public:
    // The field's text now is the seed text.
    explicit SeedTextField(QLineEdit *field);

    QString query() const;

signals:
    void sigQueryChanged(QString query);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onTextChanged(const QString &text);

    QLineEdit *m_field;
    QString m_seed;
    QString m_query;
    bool m_selectOnRelease = false;
};

#endif // SEEDTEXTFIELD_H
