// A small line of values drawn as SVG: the last points of a daily series.

/** The SVG path of `values` scaled into width × height (a flat line when all are equal). */
export function sparkPath(input: number[], width: number, height: number): string {
  if (input.length === 0) return '';
  // One day of data is drawn as a level line across the box.
  const values = input.length === 1 ? [input[0], input[0]] : input;
  const max = Math.max(...values);
  const min = Math.min(...values);
  const span = max - min || 1;
  const step = values.length > 1 ? width / (values.length - 1) : 0;
  return values
    .map((value, index) => {
      const x = index * step;
      const y = max === min ? height / 2 : height - ((value - min) / span) * height;
      return `${index === 0 ? 'M' : 'L'}${x.toFixed(1)},${y.toFixed(1)}`;
    })
    .join(' ');
}

export function Sparkline({ values, width = 120, height = 28, area = false, label }: { values: number[]; width?: number; height?: number; area?: boolean; label?: string }) {
  const path = sparkPath(values, width, height);
  if (path === '') return null;
  return (
    <svg
      className={area ? 'sparkline sparkline-wide' : 'sparkline'}
      width={width}
      height={height}
      viewBox={`0 0 ${width} ${height}`}
      preserveAspectRatio="none"
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
    >
      {area && <path d={`${path} L${width},${height} L0,${height} Z`} className="sparkline-area" />}
      <path d={path} className="sparkline-line" fill="none" />
    </svg>
  );
}
