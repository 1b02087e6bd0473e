export function chunk() { return "second script"; }
