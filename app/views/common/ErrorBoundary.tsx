import { Component, type ComponentChildren } from 'preact';
import { APP_NAME } from '../../version';

interface Props {
  children: ComponentChildren;
}

interface State {
  failure: string | null;
}

/** Any failure while drawing shows the start-failure screen with a reload button. */
export class ErrorBoundary extends Component<Props, State> {
  override state: State = { failure: null };

  override componentDidCatch(error: unknown): void {
    this.setState({ failure: String(error) });
  }

  override render() {
    if (this.state.failure === null) return this.props.children;
    return (
      <div class="screen-center" role="alert">
        <div class="card">
          <h1>{APP_NAME} – Startfehler</h1>
          <p class="error-text">{this.state.failure}</p>
          <button class="btn btn-primary" onClick={() => location.reload()}>
            App neu laden
          </button>
        </div>
      </div>
    );
  }
}
