#include "tramelo/gui/tune_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

#include "tramelo/core/analysis/pipeline.hpp"
#include "tramelo/gui/widgets.hpp"

namespace tramelo::gui {

namespace {

// The slider counts whole percentages.
int percent(double threshold) {
    return static_cast<int>(std::lround(threshold * 100));
}

}  // namespace

TunePanel::TunePanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("tunePanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 6, 14, 6);
    layout->setSpacing(4);
    // One row: the question is the slider's tooltip and its accessible description.
    const QString question = QStringLiteral(
        "¿Agrupó de más o de menos? Ajusta qué tan parecidos deben ser los documentos para compartir un grupo.");
    setToolTip(question);
    auto* row = new QHBoxLayout;
    // The ends say what changes: lower, more documents join a group (chains of versions merge); higher,
    // only near-identical ones stay together. How many groups that makes depends on the folder.
    row->addWidget(subtitle_label(QStringLiteral("más documentos agrupados")));
    _slider = new QSlider(Qt::Horizontal);
    _slider->setObjectName(QStringLiteral("thresholdSlider"));
    _slider->setRange(percent(core::LOWEST_REGROUP_THRESHOLD), percent(core::HIGHEST_REGROUP_THRESHOLD));
    _slider->setValue(percent(core::DEFAULT_THRESHOLD));
    _slider->setCursor(Qt::PointingHandCursor);
    _slider->setAccessibleName(QStringLiteral("Parecido mínimo"));
    _slider->setAccessibleDescription(question);
    row->addWidget(_slider, 1);
    row->addWidget(subtitle_label(QStringLiteral("solo casi idénticos")));
    row->addSpacing(8);
    _value = subtitle_label(QString());
    // As wide as its widest text, so the slider keeps its length while the label changes.
    _value->setMinimumWidth(_value->fontMetrics().horizontalAdvance(QStringLiteral("99% · equilibrado")) + 8);
    row->addWidget(_value);
    layout->addLayout(row);
    _update_label(_slider->value());

    _timer = new QTimer(this);
    _timer->setSingleShot(true);
    _timer->setInterval(REGROUP_INTERVAL_MS);
    connect(_timer, &QTimer::timeout, this, [this] { _choose_now(); });
    // A change by mouse, keys or wheel: the label follows at once, the groups within one interval.
    connect(_slider, &QSlider::valueChanged, this, [this](int value) {
        _update_label(value);
        if (!_timer->isActive()) {
            _timer->start();
        }
    });
    connect(_slider, &QSlider::sliderReleased, this, [this] { _choose_now(); });
}

double TunePanel::threshold() const {
    return _slider->value() / 100.0;
}

void TunePanel::set_busy(bool busy) {
    _slider->setEnabled(!busy);
}

void TunePanel::drop_pending() {
    _timer->stop();
}

void TunePanel::settle() {
    if (_timer->isActive()) {
        _choose_now();
    }
}

void TunePanel::_choose_now() {
    _timer->stop();
    emit threshold_chosen(threshold());
}

void TunePanel::_update_label(int value) {
    const QString level = value >= 85   ? QStringLiteral("estricto")
                          : value >= 70 ? QStringLiteral("equilibrado")
                                        : QStringLiteral("flexible");
    _value->setText(QStringLiteral("%1% · %2").arg(value).arg(level));
}

}  // namespace tramelo::gui
