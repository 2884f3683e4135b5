import { Component, h, type ComponentType, type FunctionComponent } from 'preact';
import { shallowEqual } from '../common/use-app-state';

/** The component, drawn again only when one of its props is a different value than before. */
export function memoised<P extends object>(draw: FunctionComponent<P>): ComponentType<P> {
  return class Memoised extends Component<P> {
    override shouldComponentUpdate(next: P): boolean {
      return !shallowEqual(this.props, next);
    }

    override render(props: P) {
      return h(draw, props);
    }
  };
}
