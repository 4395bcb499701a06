"""The figures of benchmarks that are scripts; the twin of figure.h."""


class Report:
    def __init__(self):
        self.exit_code = 0

    def figure(self, name, value, unit, reference, reference_value, at_least=None, at_most=None):
        """Prints value, reference_value and their ratio, and judges the ratio by the bound given."""
        ratio = value / reference_value
        line = f"{name:42} {value:10.2f} {unit:8} {reference:24} {reference_value:10.2f}  ratio {ratio:6.2f}"
        if at_least or at_most:
            met = ratio >= at_least if at_least else ratio <= at_most
            line += f"  target {'>=' if at_least else '<='} {at_least or at_most:.2f}  {'met' if met else 'MISSED'}"
            self.exit_code |= not met
        print(line, flush=True)
