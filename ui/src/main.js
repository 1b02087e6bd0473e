import { mount } from 'svelte';
import './app.css';
import App from './App.svelte';

mount(App, { target: document.getElementById('app') });

// The page's own first-paint mark: the callback queued from the first animation frame runs
// once that frame is on screen. The window reads it to log when the player first saw the page.
requestAnimationFrame(() => setTimeout(() => performance.mark('ruvo:first-paint'), 0));
